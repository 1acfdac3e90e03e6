/*
 * Turns the command line into Options or one error message, and answers errors, --help and
 * --version before a run starts. parseOptions walks the words with getopt_long, looks named values
 * up in small tables and returns at the first error it meets; the helpers above it word the
 * messages. answeredWithoutRunning then turns that result into printed text and an exit status, or
 * into nothing when the run should go on. The name tables feed both the matching and the error
 * texts, while usageText is written by hand and must be changed along with them. getopt_long keeps
 * its position in globals, so parseOptions must not run on two threads at once.
 */
#include "main/options.h"

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace tolvenik {

namespace {

const char* const hint = "; try 'tolvenik --help'";

// The values getopt_long returns for the options that have no short form.
enum : int { optHeadless = 256, optPicture, optScale, optView, optGlasses, optExplore };

// The all-null last entry ends the table for getopt_long and for the loops in longName and
// prefixMatches. The enum starts at 256 so that its values cannot collide with a short option's
// character; help and version return their letters, so both forms reach the same case.
const option longOptions[] = {
    {"headless", no_argument, nullptr, optHeadless},
    {"view", required_argument, nullptr, optView},
    {"glasses", required_argument, nullptr, optGlasses},
    {"picture", required_argument, nullptr, optPicture},
    {"scale", required_argument, nullptr, optScale},
    {"explore", no_argument, nullptr, optExplore},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// '-': non-option arguments come back in place (as 1), so they are reported in the order given;
// ':': a missing value comes back as ':' rather than '?'.
const char* const shortOptions = "-:hV";

// The whole text must be the number: from_chars stops at the 'x' of "2x", so `end` falls short and
// it is refused, as are an empty text, a leading space or '+', and a number too big for int.
// `scale` is left untouched on failure.
bool parseScale(const std::string& text, int& scale) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 8)
        return false;
    scale = value;
    return true;
}

struct ViewName {
    const char* name;
    ViewMode mode;
};
// The order here is the order in which namesOf lists the names in the error for --view.
constexpr ViewName viewNames[] = {
    {"auto", ViewMode::automatic}, {"window", ViewMode::window}, {"terminal", ViewMode::terminal},
    {"kitty", ViewMode::kitty},    {"sixel", ViewMode::sixel},   {"blocks", ViewMode::blocks},
    {"none", ViewMode::none},
};

struct GlassesName {
    const char* name;
    Glasses glasses;
};
constexpr GlassesName glassesNames[] = {
    {"red-blue", Glasses::redBlue},
    {"blue-red", Glasses::blueRed},
    {"red-cyan", Glasses::redCyan},
};

// The value of `table` named `text` exactly; false when none is.
template <class Entry, class Value, size_t n>
bool lookUp(const Entry (&table)[n], const std::string& text, Value Entry::*field, Value& value) {
    // Unlike option names, values cannot be shortened: "win" does not match "window". `value`
    // changes only on a match.
    for (const Entry& e : table) {
        if (text == e.name) {
            value = e.*field;
            return true;
        }
    }
    return false;
}

// "a, b or c": the names of a table, for a message.
template <class Entry, size_t n>
std::string namesOf(const Entry (&table)[n]) {
    std::string names;
    // For the three glasses: nothing before the first name, ", " before the second, " or " before
    // the last, giving "red-blue, blue-red or red-cyan".
    for (size_t i = 0; i < n; ++i)
        names += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string(table[i].name);
    return names;
}

// The long name ("--scale") of the option that getopt_long returns as `value`.
std::string longName(int value) {
    // Gives an empty string for a value that is not in the table.
    for (const option* o = longOptions; o->name; ++o)
        if (o->val == value) return std::string("--") + o->name;
    return {};
}

// The long options that the word "--word" or "--word=value" names by a prefix, separated by ", ".
std::string prefixMatches(const std::string& argument, int& count) {
    // The argument must begin with "--". "--sc=2" has its '=' at 4, so two characters, "sc", are
    // taken; without a '=', npos - 2 is still longer than any word and substr takes the rest.
    std::string word = argument.substr(2, argument.find('=') - 2);
    std::string names;
    count = 0;
    for (const option* o = longOptions; o->name; ++o) {
        if (std::strncmp(o->name, word.c_str(), word.size()) != 0) continue;
        if (word == o->name) {
            // A full name wins over longer names that begin with it, whatever was counted before.
            count = 1;
            return longName(o->val);
        }
        // "--h" collects "--headless, --help" with a count of 2.
        names += (count++ ? ", --" : "--") + std::string(o->name);
    }
    return names;
}

std::string failure(const std::string& text) {
    return "tolvenik: " + text + hint;
}

// The message for an option getopt_long did not accept; `argument` is the word that held it.
std::string rejected(const std::string& argument, int optionChar) {
    // getopt_long answers '?' for several faults, and optopt tells them apart: for a long option
    // given a value it does not take, it is that option's value; for an unknown letter, the
    // letter; for an unknown or ambiguous long name, 0.
    bool isLong = argument.rfind("--", 0) == 0;
    if (isLong && optionChar != 0)
        return failure("option '" + longName(optionChar) + "' takes no value");
    if (optionChar != 0)
        return failure("unknown option '-" + std::string(1, char(optionChar)) + "'");
    // An unknown and an ambiguous name look the same here, so the prefixes are matched again:
    // "--v=1" is reported as '--v', which could be --view or --version.
    int count = 0;
    std::string names = isLong ? prefixMatches(argument, count) : std::string();
    if (count > 1)
        return failure("option '" + argument.substr(0, argument.find('=')) +
                       "' is ambiguous (could be " + names + ")");
    return failure("unknown option '" + argument + "'");
}

}  // namespace

// A repeated option overrides the earlier one. --help and --version only set flags, so a later
// mistake still becomes an error. On an error, `options` keeps what was read before it.
ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions result;
    Options& o = result.options;

    // getopt_long wants a writable, NULL-terminated argv; it may reorder the pointers in it.
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back("tolvenik");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, which must not be resized or changed while
    // argv is in use.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    optind = 0;  // 0, not 1: also forgets the position inside a group such as -hV
    // Keeps getopt_long from printing messages of its own; the text goes into result.error
    // instead.
    opterr = 0;
    for (;;) {
        // The word about to be read, for a message about it: optind stays on a group of short
        // options such as -hV until its last letter has been read.
        int index = optind == 0 ? 1 : optind;
        int c = getopt_long(argc, argv.data(), shortOptions, longOptions, nullptr);
        if (c == -1) break;
        std::string word = index < argc ? argv[static_cast<size_t>(index)] : "";
        switch (c) {
            case 'h':
                o.help = true;
                break;
            case 'V':
                o.version = true;
                break;
            case optHeadless:
                // Shares its field with --view, so the last of the two counts: "--headless --view
                // window" opens a window.
                o.view = ViewMode::none;
                break;
            case optExplore:
                o.explore = true;
                break;
            case optView:
                if (!lookUp(viewNames, optarg, &ViewName::mode, o.view)) {
                    result.error = failure("option '--view' takes " + namesOf(viewNames) +
                                           ", not '" + std::string(optarg) + "'");
                    return result;
                }
                break;
            case optGlasses:
                if (!lookUp(glassesNames, optarg, &GlassesName::glasses, o.glasses)) {
                    result.error = failure("option '--glasses' takes " + namesOf(glassesNames) +
                                           ", not '" + std::string(optarg) + "'");
                    return result;
                }
                break;
            case optPicture:
                // An empty path stands for "no picture file" in Options, so "--picture=" would
                // otherwise be silently ignored.
                if (*optarg == '\0') {
                    result.error = failure("option '--picture' needs a file name");
                    return result;
                }
                o.picturePath = optarg;
                break;
            case optScale:
                // The default 0 cannot be asked for by number, as parseScale starts at 1.
                if (!parseScale(optarg, o.scale)) {
                    result.error =
                        failure("option '--scale' takes a whole number from 1 to 8, not '" +
                                std::string(optarg) + "'");
                    return result;
                }
                break;
            case 1:
                result.error = failure("unknown argument '" + std::string(optarg) + "'");
                return result;
            case ':':
                // Only long options take values, so longName finds the name, and in full even if
                // it was shortened: "--pic" is reported as '--picture'.
                result.error = failure("option '" + longName(optopt) + "' needs " +
                                       (optopt == optPicture ? "a file name"
                                        : optopt == optScale ? "a number"
                                                             : "a value"));
                return result;
            default:
                result.error = rejected(word, optopt);
                return result;
        }
    }
    // Whatever follows "--" is not an option, and this program takes no other arguments.
    if (optind < argc) {
        result.error =
            failure("unknown argument '" + std::string(argv[static_cast<size_t>(optind)]) + "'");
        return result;
    }
    // Checked after the loop, so the order of the options does not matter and only the final view
    // counts: "--headless --explore --view window" passes.
    if (o.explore && o.view == ViewMode::none)
        result.error = failure(
            "option '--explore' turns the picture on a display: not with --view none or "
            "--headless");
    return result;
}

std::string usageText() {
    return "Usage: tolvenik [OPTION]...\n"
           "Draws a rippling surface as a red/blue anaglyph. Asks for four numbers on the\n"
           "terminal: A (left/right rotation in degrees), B (up/down rotation in degrees),\n"
           "DX and DY (grid spacings), for example 25,30,5,5.\n"
           "\n"
           "Options:\n"
           "  --view MODE      where the picture is shown: auto (the default: a window on\n"
           "                   a desktop, else in the terminal), window, terminal (the\n"
           "                   best of kitty, sixel and blocks the terminal answers to),\n"
           "                   kitty, sixel, blocks, or none\n"
           "  --headless       the same as --view none: keep the picture in memory only\n"
           "  --glasses KIND   the colours for your glasses: red-blue (the default: red\n"
           "                   over the right eye, blue over the left), blue-red (blue over\n"
           "                   the right eye, red over the left) or red-cyan (red over the\n"
           "                   left eye, cyan over the right)\n"
           "  --picture FILE   write the finished picture to FILE as a PNG\n"
           "  --scale N        show the picture N times enlarged (1 to 8), at most the\n"
           "                   largest that fits: the desktop (default: that largest), or\n"
           "                   the terminal's text area for sixel and kitty (default: 1)\n"
           "  --explore        stay on the picture and turn it: Left/Right turn A by 5\n"
           "                   degrees, Up/Down tilt B by 5 (with Shift: 1), + and - a\n"
           "                   denser or coarser mesh, r the typed numbers again, s\n"
           "                   writes the picture as a PNG (to --picture FILE, else\n"
           "                   tolvenik-A,B,DX,DY.png), q or Esc ends; in the window\n"
           "                   a drag with the mouse turns it too\n"
           "  -h, --help       show this help and exit\n"
           "  -V, --version    show the version and exit\n"
           "A long option may be shortened to any prefix that names only one option; a value\n"
           "may follow it as --scale=2 or as --scale 2.\n"
           "\n"
           "Standard input and output may be redirected:\n"
           "  echo 25,30,5,5 | tolvenik --headless --picture ripple.png\n"
           "\n"
           "Exit status: 0 for a normal end, a reported run-time error or a break;\n"
           "1 when the picture file or the redirected dialogue could not be written, or the\n"
           "stack limit is too small; 2 for a bad command line or a picture file that\n"
           "cannot be created; 255 for a low-level run-time error;\n"
           "128 + N when ended by signal N.\n";
}

std::string versionText() {
    return std::string("tolvenik ") + TOLVENIK_VERSION + "\n";
}

std::optional<int> answeredWithoutRunning(const ParsedOptions& parsed) {
    // Errors come first: "--help --scale 9" prints the error and gives 2, not the help.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help || parsed.options.version) {
        // With both flags set, the help is printed. Both texts end in their own newline, unlike
        // the error.
        std::fputs((parsed.options.help ? usageText() : versionText()).c_str(), stdout);
        return 0;
    }
    return std::nullopt;
}

}  // namespace tolvenik

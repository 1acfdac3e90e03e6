/*
 * Turns the argument list into an Options value or a one-line error, and supplies the help and
 * version texts. parseOptions walks the arguments once, left to right, and stops at the first
 * error, with parseScale checking the number for --scale. Nothing is printed here; the caller does
 * that. Options read before an error stay set in the result, so the error must be looked at first.
 */
#include "app/options.h"

#include <charconv>

namespace tolvenik {

namespace {

const char* const hint = "; try 'tolvenik --help'";

// Accepts the text only if from_chars consumes all of it: "3" gives 3, while "3x", "", "+3" and an
// overflowing number fail, as do 0 and 9 by range. On failure scale keeps its old value.
bool parseScale(const std::string& text, int& scale) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 8)
        return false;
    scale = value;
    return true;
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions result;
    Options& o = result.options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string arg = arguments[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first '=' only, so "--picture=a=b.png" yields the value "a=b.png".
            // Arguments with a single dash are not split, so "-h=1" is an unknown option.
            if (size_t eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        // Prefers the value after '='; otherwise it takes the next argument and advances i so the
        // loop does not read it again as an option. That argument is taken whatever it looks like:
        // "--picture --help" names a file "--help".
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= arguments.size()) return false;
            value = arguments[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--headless") {
            o.headless = true;
        } else if (arg == "--picture") {
            // The empty test covers both "--picture=" and a separate empty argument.
            if (!takeValue() || value.empty()) {
                result.error = "tolvenik: option '--picture' needs a file name" + std::string(hint);
                return result;
            }
            o.picturePath = value;
        } else if (arg == "--scale") {
            if (!takeValue()) {
                result.error = "tolvenik: option '--scale' needs a number" + std::string(hint);
                return result;
            }
            if (!parseScale(value, o.scale)) {
                result.error =
                    "tolvenik: option '--scale' takes a whole number from 1 to 8, not '" + value +
                    "'" + hint;
                return result;
            }
        } else {
            // Quotes the argument as typed, including any "=value" already cut from arg; i still
            // points at it because this branch never calls takeValue.
            result.error = "tolvenik: unknown option '" + arguments[i] + "'" + hint;
            return result;
        }
        // The flag is already set by now, so "--help=yes" returns with both help and an error.
        if (hasValue && (arg == "--help" || arg == "--version" || arg == "--headless")) {
            result.error = "tolvenik: option '" + arg + "' takes no value" + std::string(hint);
            return result;
        }
    }
    return result;
}

// The range given for --scale has to match the limits in parseScale, and the exit statuses those
// returned by main.
std::string usageText() {
    return "Usage: tolvenik [OPTION]...\n"
           "Draws a rippling surface as a red/blue anaglyph. Asks for four numbers on the\n"
           "terminal: A (left/right rotation in degrees), B (up/down rotation in degrees),\n"
           "DX and DY (grid spacings), for example 25,30,5,5.\n"
           "\n"
           "Options:\n"
           "  --headless       keep the picture in memory only; open no window\n"
           "  --picture FILE   write the finished picture to FILE as a PNG\n"
           "  --scale N        show the picture N times enlarged (1 to 8); default: the\n"
           "                   largest that fits the desktop\n"
           "  --help           show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Standard input and output may be redirected:\n"
           "  echo 25,30,5,5 | tolvenik --headless --picture ripple.png\n"
           "\n"
           "Exit status: 0 for a normal end, a reported run-time error or a break;\n"
           "1 when the picture file could not be written; 2 for a bad command line or a\n"
           "picture file that cannot be created; 255 for a low-level run-time error;\n"
           "128 + N when ended by signal N.\n";
}

std::string versionText() {
    // Starting with a std::string makes each + a string concatenation; the newline is included
    // because fputs adds none.
    return std::string("tolvenik ") + TOLVENIK_VERSION + "\n";
}

}  // namespace tolvenik

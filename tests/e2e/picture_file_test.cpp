// Where --picture writes, as a shell's `>` would: through links, into devices and FIFOs, keeping
// an existing file's mode, owner and other names; refusing what may not be written and standard
// output, which carries the dialogue; leaving no temporary file on any ending.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "app/graphics_phase.h"
#include "graphics/graphics_screen.h"
#include "tests/support/deadline.h"
#include "tests/support/png_read.h"
#include "tests/support/pty_session.h"
#include "tests/support/recording_display.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

namespace fs = std::filesystem;
const int timeoutMs = ::tolvenik::testing::patientMs(20000);
constexpr const char* line = "25,30,5,5\r";

const bool root = geteuid() == 0;

// The picture of the line, drawn in this process.
const AttributeRaster& expectedPicture() {
    static const std::unique_ptr<GraphicsScreen> screen = [] {
        ProgramState state = ::tolvenik::testing::programStateFor(25, 30, 5, 5);
        auto s = std::make_unique<GraphicsScreen>();
        TextScreen text;
        ::tolvenik::testing::RecordingDisplay display;
        prepareAndDraw(state, *s, text, display);
        return s;
    }();
    return screen->raster;
}

bool holdsThePicture(const fs::path& file) {
    const auto png = readPng(file.string());
    return png && png->indices.size() == expectedPicture().pixels.size() &&
           std::equal(png->indices.begin(), png->indices.end(), expectedPicture().pixels.begin());
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A directory of its own for each case; a copy of the program in it, which the user nobody can
// start too (the build tree may be private).
struct Scratch {
    fs::path dir;
    fs::path program;
    Scratch() {
        char name[] = "/tmp/tolvenik-file-XXXXXX";
        dir = mkdtemp(name);
        chmod(dir.c_str(), 0755);
        program = dir / "bin" / "tolvenik";
        fs::create_directory(dir / "bin");
        fs::copy_file(programPath, program);
        chmod(program.c_str(), 0755);
    }
    ~Scratch() {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                chmod(entry.path().c_str(), 0755);
        fs::remove_all(dir, ignored);
    }
    // Every name under the directory but the program's.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            out.insert(entry.path().lexically_relative(dir).string());
        out.erase("bin");
        out.erase("bin/tolvenik");
        return out;
    }
};

// The program's command line, run in the scratch directory (a name it makes by mistake lands
// there), as the user nobody when `unprivileged` and this is root (the superuser writes any
// file). A sanitizer's leak check is left out there: it needs to trace the process, which that
// user may not.
std::vector<std::string> commandLine(const Scratch& scratch, const std::string& target,
                                     bool unprivileged) {
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                                  scratch.dir.string()};
    if (unprivileged && root) {
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        for (const std::string& a :
             {std::string("setpriv"), std::string("--reuid=nobody"), std::string("--regid=nogroup"),
              std::string("--clear-groups"), std::string("env"),
              std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0"})
            argv.push_back(a);
    }
    for (const std::string& a :
         {scratch.program.string(), std::string("--headless"), std::string("--picture"), target})
        argv.push_back(a);
    return argv;
}

void giveToNobody(const fs::path& p) {
    if (!root) return;
    const passwd* user = getpwnam("nobody");
    const group* g = getgrnam("nogroup");
    ASSERT_TRUE(user && g);
    ASSERT_EQ(lchown(p.c_str(), user->pw_uid, g->gr_gid), 0);
}

const std::string oldContent = "the file as it was";

// A name for standard output as /dev/stdout is, a link to the descriptor, made in the scratch
// directory: a program that wrote through the link would harm only the scratch copy.
std::string stdoutLink(const Scratch& s) {
    fs::create_symlink("/proc/self/fd/1", s.dir / "stdout");
    return (s.dir / "stdout").string();
}

struct FileCase {
    const char* name;
    bool unprivileged;
    // Makes what the case needs in the directory; the target to name.
    std::function<std::string(const Scratch&)> prepare;
    int status;
    const char* reason;  // the refusal's reason, nullptr when the picture is written
    // What must hold afterwards (the names in the directory are checked apart).
    std::function<void(const Scratch&, const std::string& target)> verify;
    std::set<std::string> created;  // names the run adds to the directory
};

const FileCase fileCases[] = {
    {"Device",
     false,
     [](const Scratch&) { return std::string("/dev/null"); },
     0,
     nullptr,
     [](const Scratch&, const std::string& target) {
         EXPECT_TRUE(fs::is_character_file(target)) << "still a device";
     },
     {}},
    {"StandardOutputAsDash",
     false,
     [](const Scratch&) { return std::string("-"); },
     2,
     "it is standard output, which the dialogue goes to",
     nullptr,
     {}},
    {"StandardOutputByName",
     false,
     [](const Scratch& s) { return stdoutLink(s); },
     2,
     "it is standard output, which the dialogue goes to",
     [](const Scratch&, const std::string& target) {
         EXPECT_TRUE(fs::is_symlink(target)) << "still a link";
     },
     {}},
    {"SymbolicLink",
     false,
     [](const Scratch& s) {
         writeFile(s.dir / "real.png", oldContent);
         fs::create_symlink("real.png", s.dir / "link.png");
         return (s.dir / "link.png").string();
     },
     0,
     nullptr,
     [](const Scratch& s, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(s.dir / "link.png")) << "the link stays a link";
         EXPECT_TRUE(holdsThePicture(s.dir / "real.png")) << "the file it names is written";
     },
     {}},
    {"LinkToANewName",
     false,
     [](const Scratch& s) {
         fs::create_symlink("new.png", s.dir / "link.png");
         return (s.dir / "link.png").string();
     },
     0,
     nullptr,
     [](const Scratch& s, const std::string&) {
         EXPECT_TRUE(fs::is_symlink(s.dir / "link.png"));
         EXPECT_TRUE(holdsThePicture(s.dir / "new.png"));
     },
     {"new.png"}},
    // In a directory of the user's own, where a rename over it would be allowed.
    {"ReadOnlyFile",
     true,
     [](const Scratch& s) {
         fs::create_directory(s.dir / "mine");
         giveToNobody(s.dir / "mine");
         writeFile(s.dir / "mine" / "locked.png", oldContent);
         chmod((s.dir / "mine" / "locked.png").c_str(), 0444);
         giveToNobody(s.dir / "mine" / "locked.png");
         return (s.dir / "mine" / "locked.png").string();
     },
     2,
     "Permission denied",
     [](const Scratch& s, const std::string&) {
         EXPECT_EQ(readFile(s.dir / "mine" / "locked.png"), oldContent);
         EXPECT_EQ(modeOf(s.dir / "mine" / "locked.png"), 0444u);
     },
     {}},
    {"PrivateFileKeepsItsMode",
     false,
     [](const Scratch& s) {
         writeFile(s.dir / "private.png", oldContent);
         chmod((s.dir / "private.png").c_str(), 0600);
         return (s.dir / "private.png").string();
     },
     0,
     nullptr,
     [](const Scratch& s, const std::string&) {
         EXPECT_TRUE(holdsThePicture(s.dir / "private.png"));
         EXPECT_EQ(modeOf(s.dir / "private.png"), 0600u);
     },
     {}},
    {"AnotherUsersFileKeepsItsOwner",
     false,
     [](const Scratch& s) {
         writeFile(s.dir / "theirs.png", oldContent);
         chmod((s.dir / "theirs.png").c_str(), 0640);
         giveToNobody(s.dir / "theirs.png");
         return (s.dir / "theirs.png").string();
     },
     0,
     nullptr,
     [](const Scratch& s, const std::string&) {
         EXPECT_TRUE(holdsThePicture(s.dir / "theirs.png"));
         EXPECT_EQ(modeOf(s.dir / "theirs.png"), 0640u);
         struct stat st {};
         ASSERT_EQ(stat((s.dir / "theirs.png").c_str(), &st), 0);
         const passwd* user = getpwnam("nobody");
         if (root && user) {
             EXPECT_EQ(st.st_uid, user->pw_uid) << "the owner is kept";
         }
     },
     {}},
    {"HardLink",
     false,
     [](const Scratch& s) {
         writeFile(s.dir / "a.png", oldContent);
         fs::create_hard_link(s.dir / "a.png", s.dir / "b.png");
         return (s.dir / "a.png").string();
     },
     0,
     nullptr,
     [](const Scratch& s, const std::string&) {
         EXPECT_EQ(fs::hard_link_count(s.dir / "a.png"), 2u) << "the names stay one file";
         EXPECT_TRUE(holdsThePicture(s.dir / "b.png"));
     },
     {}},
    {"WritableFileInAReadOnlyDirectory",
     true,
     [](const Scratch& s) {
         fs::create_directory(s.dir / "shut");
         writeFile(s.dir / "shut" / "open.png", oldContent);
         chmod((s.dir / "shut" / "open.png").c_str(), 0666);
         chmod((s.dir / "shut").c_str(), 0555);
         return (s.dir / "shut" / "open.png").string();
     },
     0,
     nullptr,
     [](const Scratch& s, const std::string&) {
         EXPECT_TRUE(holdsThePicture(s.dir / "shut" / "open.png"));
         EXPECT_EQ(modeOf(s.dir / "shut" / "open.png"), 0666u);
     },
     {}},
    {"LongestName",
     false,
     [](const Scratch& s) { return (s.dir / (std::string(250, 'n') + ".png")).string(); },
     0,
     nullptr,
     [](const Scratch&, const std::string& target) { EXPECT_TRUE(holdsThePicture(target)); },
     {std::string(250, 'n') + ".png"}},
};

class PictureTarget : public ::testing::TestWithParam<FileCase> {};

TEST_P(PictureTarget, IsWrittenWhereAShellWouldWriteOrRefusedInOneLine) {
    const FileCase& c = GetParam();
#ifdef TOLVENIK_EMULATED
    if (c.unprivileged && root)
        GTEST_SKIP() << "the user nobody cannot start the emulator with the program's copy";
#endif
    Scratch scratch;
    const std::string target = c.prepare(scratch);
    const std::set<std::string> before = scratch.names();
    const RunResult r = runRedirected(commandLine(scratch, target, c.unprivileged), line);
    EXPECT_EQ(r.exitStatus, c.status) << r.stderrBytes;
    if (c.reason) {
        EXPECT_EQ(r.stderrBytes, "tolvenik: cannot create " + target + ": " + c.reason + "\n");
        EXPECT_EQ(r.stdoutBytes, "") << "refused before anything is shown";
    } else {
        EXPECT_EQ(r.stderrBytes, "");
    }
    if (c.verify) c.verify(scratch, target);
    std::set<std::string> expected = before;
    expected.insert(c.created.begin(), c.created.end());
    EXPECT_EQ(scratch.names(), expected) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Files, PictureTarget, ::testing::ValuesIn(fileCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Standard output a file, named as the target through a link to the descriptor (as /dev/stdout
// is): refused, the file untouched (the dialogue would otherwise go into the picture, or the
// picture over the dialogue).
TEST(PictureFile, StandardOutputAsAFileIsRefused) {
    Scratch scratch;
    const fs::path out = scratch.dir / "out";
    const std::string link = stdoutLink(scratch);
    const RunResult r = runRedirected({"/bin/sh", "-c",
                                       "exec '" + scratch.program.string() +
                                           "' --headless --picture " + link + " > " + out.string()},
                                      line);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.stderrBytes, "tolvenik: cannot create " + link +
                                 ": it is standard output, which the dialogue goes to\n");
    EXPECT_EQ(readFile(out), "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"out", "stdout"}));
}

// A FIFO whose reader waits from before the run: the reader gets the whole picture, and no end
// of file before it.
TEST(PictureFile, AFifosWaitingReaderGetsThePicture) {
    Scratch scratch;
    const fs::path fifo = scratch.dir / "pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buffer[65536];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
        close(fd);
    });
    const RunResult r = runRedirected(commandLine(scratch, fifo.string(), false), line);
    reader.join();
    EXPECT_EQ(r.exitStatus, 0) << r.stderrBytes;
    EXPECT_TRUE(fs::is_fifo(fifo));
    writeFile(scratch.dir / "received.png", received);
    EXPECT_TRUE(holdsThePicture(scratch.dir / "received.png")) << received.size() << " bytes";
}

// A disk that fills up while the picture is written, and a file-size limit: one line, status 1,
// the old file whole and no temporary file. The disk is a small file system of its own, mounted
// in a mount namespace of the run's (root only).
TEST(PictureFile, AFullDiskOrAFileSizeLimitLeavesTheOldFileWhole) {
    Scratch scratch;
    writeFile(scratch.dir / "old.png", oldContent);
    // The dialogue, into a file, meets the limit first: the kernel's SIGXFSZ for it is no end
    // either, the output just stops there.
    const RunResult limited = runRedirected(
        {"prlimit", "--fsize=200", "/bin/sh", "-c",
         "exec '" + scratch.program.string() + "' --headless --picture " +
             (scratch.dir / "old.png").string() + " > " + (scratch.dir / "dialogue").string()},
        line);
    EXPECT_EQ(limited.exitStatus, 1) << "an error, not a death by SIGXFSZ";
    EXPECT_EQ(limited.stderrBytes,
              "tolvenik: cannot write the picture " + (scratch.dir / "old.png").string() +
                  ": File too large\n"
                  "tolvenik: the dialogue could not be written to standard output: File too "
                  "large\n");
    EXPECT_EQ(readFile(scratch.dir / "old.png"), oldContent);
    EXPECT_EQ(fs::file_size(scratch.dir / "dialogue"), 200u);
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"dialogue", "old.png"}));

    if (!root) GTEST_SKIP() << "mounting the small file system needs root";
    // In the namespace: a 64 KiB tmpfs with the old file, the rest filled but for 8 KiB; the
    // program; then what is left in it, and the old file's content.
    const std::string disk = (scratch.dir / "disk").string();
    const std::string script =
        "mkdir " + disk + " && mount -t tmpfs -o size=64k tmpfs " + disk + " && printf '%s' '" +
        oldContent + "' > " + disk + "/old.png && " + "(head -c 1000000 /dev/zero > " + disk +
        "/filler 2>/dev/null; true) && " + "truncate -s -8192 " + disk + "/filler && '" +
        scratch.program.string() + "' --headless --picture " + disk +
        "/old.png; echo status $?; ls -A " + disk + "; cat " + disk + "/old.png";
    const RunResult full = runRedirected(
        {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script}, line);
    if (full.stdoutBytes.find("status") == std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << full.stderrBytes;
    EXPECT_NE(full.stdoutBytes.find("status 1\nfiller\nold.png\n" + oldContent), std::string::npos)
        << full.stdoutBytes;
    EXPECT_NE(full.stderrBytes.find("tolvenik: cannot write the picture " + disk +
                                    "/old.png: No space left on device\n"),
              std::string::npos)
        << full.stderrBytes;
}

// A signal while the picture waits for the disk (fsync made slow): the run ends by the signal,
// the temporary file is removed, the old file is whole and the terminal as it was.
TEST(PictureFile, ASignalWhileTheDiskIsSlowLeavesNoTemporaryFile) {
#ifdef TOLVENIK_EMULATED
    GTEST_SKIP() << "the slow disk is a library of this machine's, not the emulated one's";
#endif
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        Scratch scratch;
        const fs::path target = scratch.dir / "slow.png";
        writeFile(target, oldContent);
        PtySession::Options options;
        options.env["LD_PRELOAD"] = SLOW_FSYNC_LIBRARY;
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        options.env["ASAN_OPTIONS"] =
            std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0";
        PtySession s(
            {"/bin/sh", "-c",
             "exec '" + scratch.program.string() + "' --headless --picture " + target.string()},
            options);
        const std::string modes = s.foundModes();
        ASSERT_TRUE(s.waitForText(13, "A,B,DX,DY ?", timeoutMs));
        s.send(line);
        ASSERT_TRUE(
            s.waitFor([&](const PtySession&) { return scratch.names().size() > 1; }, timeoutMs))
            << "the temporary file appears";
        s.pump(100);  // well into the slow fsync
        kill(s.pid(), sig);
        EXPECT_EQ(s.waitExit(timeoutMs), 128 + sig);
        EXPECT_EQ(s.endingSignal(), sig);
        EXPECT_EQ(s.ttyModes(), modes);
        EXPECT_EQ(scratch.names(), std::set<std::string>{"slow.png"});
        EXPECT_EQ(readFile(target), oldContent);
    }
}

// A run that ends before its picture is drawn (the end of its input, a break, no display for
// the picture) says so in one line and ends with status 1, not as if the picture had been
// written.
TEST(PictureFile, APictureNotDrawnIsReported) {
    const struct {
        const char* name;
        const char* view;
        const char* input;
        const char* before;  // what standard error says first
    } cases[] = {
        {"end of input", "none", "25,30", ""},
        {"break", "none", "25,\x03", ""},
        {"no display", "auto", line, "tolvenik: no display for the picture; try --view none\n"},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        const fs::path target = scratch.dir / "never.png";
        const RunResult r = runRedirected(
            {scratch.program.string(), "--view", c.view, "--picture", target.string()}, c.input,
            {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        EXPECT_EQ(r.stderrBytes, std::string(c.before) + "tolvenik: the picture " +
                                     target.string() + " was not written: the run ended first\n")
            << c.name;
        EXPECT_TRUE(scratch.names().empty()) << c.name;
    }
}

// A name with a line end and an escape sequence in it is named on one line, quoted as a shell
// would read it back, in each report that names the picture file: nothing of it reaches the
// terminal as a command.
TEST(PictureFile, ANameWithControlsIsReportedOnOneLine) {
    Scratch scratch;
    const std::string odd = "a\nb\x1b[2J.png", shown = "a\\nb\\033[2J.png";
    const std::string dir = scratch.dir.string();
    ASSERT_TRUE(fs::create_directory(scratch.dir / "full"));
    fs::create_symlink("/dev/full", scratch.dir / "full" / odd);
    const struct {
        const char* name;
        std::string target;
        const char* input;
        int status;
        std::string said;
    } cases[] = {
        {"cannot create", dir + "/missing/" + odd, line, 2,
         "tolvenik: cannot create $'" + dir + "/missing/" + shown +
             "': No such file or directory\n"},
        {"cannot write", dir + "/full/" + odd, line, 1,
         "tolvenik: cannot write the picture $'" + dir + "/full/" + shown +
             "': No space left on device\n"},
        {"not written", dir + "/" + odd, "25,30", 1,
         "tolvenik: the picture $'" + dir + "/" + shown +
             "' was not written: the run ended first\n"},
    };
    for (const auto& c : cases) {
        const RunResult r =
            runRedirected({scratch.program.string(), "--headless", "--picture", c.target}, c.input);
        EXPECT_EQ(r.exitStatus, c.status) << c.name;
        EXPECT_EQ(r.stderrBytes, c.said) << c.name;
    }
}

}  // namespace
}  // namespace tolvenik

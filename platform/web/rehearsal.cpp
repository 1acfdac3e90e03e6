#include "platform/web/rehearsal.h"

#include <chrono>
#include <deque>
#include <string_view>

#include "app/program.h"
#include "app/run_frame.h"
#include "console/console_port.h"
#include "graphics/picture_display.h"
#include "platform/web/page_bridge.h"
#include "platform/web/page_input.h"
#include "render/chunk_executor.h"
#include "runtime/errors.h"

namespace tolvenik {

namespace {

// The line the page suggests the most, through the same watched drawing as a typed one.
constexpr std::string_view rehearsedLine = "25,30,1,1\r";
// How long the rehearsal runs at most without giving the browser its turn.
constexpr auto turnInterval = std::chrono::milliseconds(8);

// Gives the browser its turn now and then, and says when the page has handed in a key.
class Turns {
  public:
    explicit Turns(PageInput& input) : input_(input), last_(std::chrono::steady_clock::now()) {}

    bool keyCame() {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ >= turnInterval) {
            pageYield();
            last_ = std::chrono::steady_clock::now();
        }
        return input_.chunkWaiting();
    }

  private:
    PageInput& input_;
    std::chrono::steady_clock::time_point last_;
};

// Types the line, then a key once the picture is drawn; shows nothing.
class RehearsalConsole final : public ConsolePort {
  public:
    explicit RehearsalConsole(Turns& turns) : turns_(turns) {
        for (char c : rehearsedLine) keys_.push_back(charKey(static_cast<uint8_t>(c)));
    }

    bool inputIsConsole() override { return true; }
    bool outputIsConsole() override { return true; }
    std::optional<std::string> environmentValue(const char*) override { return std::nullopt; }
    int readInputByte() override { return -1; }
    ConsoleSize consoleSize() override { return {}; }
    void showText(TextScreen& screen) override {
        screen.pendingOutput.clear();
        screen.bellsPending = 0;
    }
    void disableBreak() override {}
    void restoreBreak() override {}
    // Past the line, every wait finds a key: the one that ends the run.
    bool keyWaiting() override { return true; }
    bool waitForKey(int) override { return true; }
    Key takeKey() override {
        if (keys_.empty()) return charKey('x');
        const Key k = keys_.front();
        keys_.pop_front();
        return k;
    }
    void discardTypedAhead() override {}
    void pause(int) override { turns_.keyCame(); }

  private:
    Turns& turns_;
    std::deque<Key> keys_;
};

// Watched, as the page's canvas is, so that the drawing takes the path of a typed line; a key
// the page hands in closes it.
class RehearsalDisplay final : public PictureDisplay {
  public:
    explicit RehearsalDisplay(Turns& turns) : turns_(turns) {}

    bool openPicture() override { return true; }
    void closePicture() override {}
    void drawingPulse(const AttributeRaster&, const Palette&) override { turns_.keyCame(); }
    void showPicture(const AttributeRaster&, const Palette&) override {}
    void drawingFinished(const AttributeRaster&, const Palette&) override {}
    bool closeRequested() override { return turns_.keyCame(); }

  private:
    Turns& turns_;
};

// The chunks computed here, each as it is handed out, by the code the chunk workers run: the
// page's workers are left to the program's own drawings. The drawing hands out several chunks
// at once, so the browser has its turn between them; once a key has come, a chunk is left
// empty (nothing of it is seen), and the display closes the picture at the next pulse.
class RehearsalChunks final : public ChunkExecutor {
  public:
    RehearsalChunks(unsigned workers, Turns& turns) : workers_(workers), turns_(turns) {}

    unsigned workers() override { return workers_; }
    void begin(const std::vector<uint8_t>& description) override {
        replica_ = std::make_unique<SweepReplica>(description.data(), description.size());
        done_.clear();
    }
    void post(const Chunk& chunk) override {
        done_.emplace_back();
        if (!turns_.keyCame()) replica_->compute(chunk, done_.back());
    }
    bool receive(const Chunk&, ChunkHits& hits) override {
        if (done_.empty()) return false;
        hits = std::move(done_.front());
        done_.pop_front();
        return true;
    }
    void end() override {
        replica_.reset();
        done_.clear();
    }

  private:
    unsigned workers_;
    Turns& turns_;
    std::unique_ptr<SweepReplica> replica_;
    std::deque<ChunkHits> done_;
};

bool rehearsed = false;

}  // namespace

void rehearseOnce(PageInput& input) {
    if (rehearsed) return;
    rehearsed = true;
    // The rehearsal may come while a run waits for a key: that run's error reports name the
    // place it had come to, not the rehearsal's.
    const CallSite site = currentCallSite;
    ChunkExecutor* page = installedChunkExecutor();
    Turns turns(input);
    // As many chunks at once as the page's workers take, so that the sweep is shaped as theirs.
    RehearsalChunks chunks(page && page->workers() > 0 ? page->workers() : 2, turns);
    if (page) installChunkExecutor(&chunks);
    RehearsalConsole console(turns);
    RehearsalDisplay display(turns);
    try {
        startRun(console, display, runProgram);
    } catch (...) {
        // Only the time it would have saved is lost.
    }
    if (page) installChunkExecutor(page);
    currentCallSite = site;
    tolvenik_page_rehearsed();
}

}  // namespace tolvenik

#include "app/explore.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/explore_numbers.h"
#include "app/graphics_phase.h"
#include "app/program.h"
#include "console/key_poll.h"
#include "graphics/graphics_screen.h"
#include "graphics/picture_display.h"
#include "render/anaglyph.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/name_text.h"

namespace tolvenik {

namespace {

constexpr int64_t angleStep = 5;
constexpr int64_t fineAngleStep = 1;
constexpr int32_t finestSpacingPower = -1;  // a denser mesh goes down to spacings of 0.1
constexpr int pixelsPerDegree = 2;          // of a drag
constexpr int waitSliceMs = 10;             // how long one wait for a key lasts at most
// How often a frame looks for new keys while it is drawn.
constexpr auto inputCheckInterval = std::chrono::milliseconds(2);
constexpr uint8_t escapeCode = 27;

// Thrown from a drawing pulse when a key or a drag has come in: the frame is given up.
struct FrameAbandoned {};

// The display as the frames after the first see it while they draw: nothing is shown until the
// frame has finished, so a frame given up is never seen half done. The pulses take in the
// events instead, and a new key or drag gives the frame up.
class QuietDrawing final : public PictureDisplay {
  public:
    QuietDrawing(Run& run, PointerDrag& drag, bool abandonable)
        : run_(run), drag_(drag), abandonable_(abandonable) {}

    bool openPicture() override { return true; }
    void closePicture() override {}
    void drawingPulse(const AttributeRaster&, const Palette&) override {
        if (!run_.state.inputIsConsole) return;  // redirected input: its keys come in turn
        const auto now = std::chrono::steady_clock::now();
        if (now - lastCheck_ < inputCheckInterval) return;
        lastCheck_ = now;
        const bool key = run_.console.keyWaiting();
        const PointerDrag d = run_.display.takeDrag();
        drag_.x += d.x;
        drag_.y += d.y;
        if (abandonable_ && (key || d.x != 0 || d.y != 0)) throw FrameAbandoned{};
    }
    void showPicture(const AttributeRaster&, const Palette&) override {}
    void drawingFinished(const AttributeRaster&, const Palette&) override {}
    bool closeRequested() override {
        return run_.state.inputIsConsole && run_.display.closeRequested();
    }

  private:
    Run& run_;
    PointerDrag& drag_;
    bool abandonable_;
    std::chrono::steady_clock::time_point lastCheck_{};  // the first pulse looks at once
};

class Explorer {
  public:
    Explorer(Run& run, const TypedView& typed, const GraphicsScreen& prepared)
        : run_(run),
          typed_(typed),
          shown_(typed.numbers),
          target_(typed.numbers),
          prepared_(std::make_unique<GraphicsScreen>(prepared)),
          drawing_(std::make_unique<GraphicsScreen>()) {}

    [[noreturn]] void explore() {
        showStatus();
        for (;;) {
            if (run_.state.inputIsConsole) {
                if (target_ == shown_) waitForInput();
                while (run_.console.keyWaiting()) apply(run_.console.takeKey());
                takeDrag();
            } else {
                // Redirected input gives characters, one at a time; its end ends the run.
                const std::string key = pollKey(run_.console, false);
                apply(charKey(static_cast<uint8_t>(key[0])));
            }
            if (!(target_ == shown_)) draw(run_.state.inputIsConsole);
        }
    }

  private:
    void waitForInput() {
        for (;;) {
            if (run_.display.closeRequested()) end();
            if (run_.console.keyWaiting()) return;
            const PointerDrag d = run_.display.takeDrag();
            drag_.x += d.x;
            drag_.y += d.y;
            if (std::abs(drag_.x) >= pixelsPerDegree || std::abs(drag_.y) >= pixelsPerDegree)
                return;
            run_.console.waitForKey(waitSliceMs);
        }
    }

    [[noreturn]] void end() {
        callSite(site::routine, site::textMode);
        setScreenMode(run_.graphics, run_.screen, run_.display, textMode);
        endProgram();
    }

    void apply(const Key& key) {
        if (key.code == 0) {
            const int64_t step = key.shift ? fineAngleStep : angleStep;
            switch (key.scan) {
                case scan::left:
                    return turn(0, -step);
                case scan::right:
                    return turn(0, step);
                case scan::up:
                    return turn(1, step);
                case scan::down:
                    return turn(1, -step);
                default:
                    return;
            }
        }
        switch (key.code) {
            case 'q':
            case escapeCode:
                end();
            case 'r':
                target_ = typed_.numbers;
                return;
            case 's':
                return save();
            case '+':
                return denser();
            case '-':
                return coarser();
            default:
                return;
        }
    }

    void turn(size_t angle, int64_t degrees) {
        target_[angle] = plusWhole(target_[angle], degrees);
    }

    void denser() {
        const DecimalNumber dx = halved(target_[2]), dy = halved(target_[3]);
        for (const DecimalNumber& d : {dx, dy})
            if (!d.coefficient.empty() && magnitudeBelow(d, finestSpacingPower)) return;
        target_[2] = dx;
        target_[3] = dy;
    }

    void coarser() {
        target_[2] = doubled(target_[2]);
        target_[3] = doubled(target_[3]);
    }

    // The drag in whole degrees; what is left over waits for more.
    void takeDrag() {
        const int degreesX = drag_.x / pixelsPerDegree;
        const int degreesY = drag_.y / pixelsPerDegree;
        drag_.x -= degreesX * pixelsPerDegree;
        drag_.y -= degreesY * pixelsPerDegree;
        if (degreesX != 0) turn(0, degreesX);
        if (degreesY != 0) turn(1, -degreesY);  // up the screen tilts it up, as the Up key does
    }

    // Draws the target view into a screen of its own, prepared as the first picture's was; only
    // a finished frame takes the place of the picture shown.
    void draw(bool abandonable) {
        ProgramState program;
        program.scene = sceneConstants();
        try {
            const std::array<Single, 4> values =
                target_ == typed_.numbers ? typed_.values : singlesOf(target_);
            program.input = {values[0], values[1], values[2], values[3]};
            computeViewRotation(program);
            *drawing_ = *prepared_;
            QuietDrawing quiet(run_, drag_, abandonable);
            callSite(site::routine, site::render);
            renderAnaglyph(program, *drawing_, quiet, run_.settings.arithmetic, run_.settings.cores,
                           run_.settings.workers);
        } catch (const FrameAbandoned&) {
            return;  // the target stays; the keys that came are taken next
        } catch (const RunTimeError& error) {
            const std::string message(
                messageText(static_cast<uint16_t>(msg::numberedBase + error.number)));
            note_ = viewLabel(target_) + ": " + message;
            // Too long for the status line, the error would be cut off behind the numbers: it
            // comes first then, and the line is the note alone.
            noteAlone_ = statusOf(note_).size() > statusColumns();
            if (noteAlone_)
                note_ = message + " in " + viewLabel(target_) + "; shown: " + viewLabel(shown_);
            target_ = shown_;
            showStatus();
            return;
        }
        run_.graphics.raster = drawing_->raster;
        shown_ = target_;
        note_.clear();
        noteAlone_ = false;
        run_.display.showPicture(run_.graphics.raster, run_.graphics.palette);
        showStatus();
    }

    void save() {
        if (!(target_ == shown_)) draw(false);
        const PictureSave saved = run_.display.savePicture(
            run_.graphics.raster, run_.graphics.palette, "tolvenik-" + viewLine(shown_) + ".png");
        noteAlone_ = false;
        note_ = saved.written ? "saved " + nameText(saved.path)
                              : "not saved: " + nameText(saved.path) + ": " + saved.error;
        showStatus();
    }

    std::string statusOf(const std::string& note) const {
        return note.empty() ? viewLabel(shown_) : viewLabel(shown_) + "  " + note;
    }

    void showStatus() { run_.display.showStatus(noteAlone_ ? note_ : statusOf(note_)); }

    // What a terminal's status row holds: all its columns but the last.
    size_t statusColumns() {
        return static_cast<size_t>(std::max<int>(run_.console.consoleSize().columns - 1, 1));
    }

    Run& run_;
    const TypedView typed_;
    ViewNumbers shown_;                         // the view on the display
    ViewNumbers target_;                        // the view the keys have asked for
    std::string note_;                          // said after the numbers on the status line
    bool noteAlone_ = false;                    // the note is the whole status line
    PointerDrag drag_;                          // picture pixels not yet turned into degrees
    std::unique_ptr<GraphicsScreen> prepared_;  // cleared, palette, viewport and window set
    std::unique_ptr<GraphicsScreen> drawing_;
};

}  // namespace

void runExploreProgram(Run& run) {
    std::string line;
    runStartupDialogue(run, run.program, &line);
    const TypedView typed = typedViewOf(line);

    // The first picture as in every run, the file written only when asked for.
    GraphicsScreen& g = run.graphics;
    run.console.showText(run.screen);
    prepareScreen(g, run.screen, run.display);
    Explorer explorer(run, typed, g);
    callSite(site::routine, site::render);
    renderAnaglyph(run.program, g, run.display, run.settings.arithmetic, run.settings.cores,
                   run.settings.workers);
    run.display.showPicture(g.raster, g.palette);
    callSite(site::routine, site::beep);
    beep(run.screen, run.console);
    explorer.explore();
}

}  // namespace tolvenik

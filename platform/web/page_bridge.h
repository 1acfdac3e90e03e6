// The page around the program: what it is told (platform/web/web_page.js implements these for
// the page's terminal widget and canvas) and what it hands in (the bytes typed, a new run).
// In the threaded build each call runs on the page's thread, in the order made; the caller waits
// for the page only where said, and the memory it passes to the others is said.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

extern "C" {
// Bytes for the terminal widget (UTF-8, escape sequences), in memory from malloc that the page
// frees; the caller goes on at once.
void tolvenik_page_write(char* bytes, int length);
// The picture's canvas: shown (with an integer scale, 0 for the largest that fits), a frame's
// rows `top` to `top + rows - 1` of the 640 x 480 picture as RGBA pixels (those that changed),
// taken down; none of them waits. The page sets *taken to 0 once it has copied the frame's
// pixels, and until then they must stay as they are.
void tolvenik_page_open_picture(int scale);
void tolvenik_page_show_frame(const uint8_t* rgba, int top, int rows, int32_t* taken);
void tolvenik_page_close_picture();
// The drawing has ended: the picture can be saved (tolvenik_web_save). It does not wait.
void tolvenik_page_drawing_finished();
// The last finished picture as a PNG file, the answer to tolvenik_web_save.
void tolvenik_page_picture_file(const uint8_t* png, int length);
// Exploring: the line shown with the picture (the view's numbers, what a key did; in memory
// from malloc that the page frees, and the caller goes on at once), and a view saved as a PNG
// file under the name the native program would write it to (the caller waits).
void tolvenik_page_status(char* text, int length);
void tolvenik_page_save_file(const char* name, int nameLength, const uint8_t* png, int length);
// Single-threaded: the browser's turn (its keys, its paint), resuming as soon as it has had it.
void tolvenik_page_yield();
// Single-threaded: the browser's turn for up to `milliseconds`, ended as soon as the page hands
// something in (a key, a drag, a new run), which calls tolvenik_page_input_came.
void tolvenik_page_input_wait(int milliseconds);
void tolvenik_page_input_came();
// Single-threaded: the rehearsal before the first line (platform/web/rehearsal.h) has ended.
void tolvenik_page_rehearsed();
// A run has ended with this exit status; the page offers another (the caller goes on).
void tolvenik_page_run_ended(int status);
// The program has ended without a run (its help, its version, a bad option) with this exit
// status: there is no other run in this page (the caller waits for the page to hear it).
void tolvenik_page_program_ended(int status);

// The single-threaded build's chunk workers (platform/web/web_chunks.h): how many are ready for
// a sweep whose setup and chunks have these sizes (0: none, or workers built otherwise); a sweep
// begun with its description; a chunk handed out; the oldest chunk's hits (ChunkHits) taken: how
// many (then copied into the three arrays of that many entries), or not there yet (-1), or never to
// come (-2); a return to the browser until something more has come; the sweep ended, its hits
// under way dropped.
int tolvenik_page_chunk_workers(int setupLength, int chunkLength);
void tolvenik_page_chunks_begin(const void* description, int length);
void tolvenik_page_chunk_post(const void* chunk, int length);
int tolvenik_page_chunk_take();
void tolvenik_page_chunk_copy(uint32_t* offset, int32_t* first, int32_t* second);
void tolvenik_page_chunk_wait();
void tolvenik_page_chunks_end();

// From the page: one key's bytes, a byte at a time, then the end of that key's bytes.
void tolvenik_web_input_byte(int byte);
void tolvenik_web_input_end();
// The pointer dragged on the canvas, in picture pixels (x to the right, y down).
void tolvenik_web_drag(int x, int y);
// The page asks for another run.
void tolvenik_web_again();
// The page asks for the last finished picture as a PNG file, the same bytes --picture writes;
// tolvenik_page_picture_file answers before this returns. Called on the page's thread.
void tolvenik_web_save();
}

namespace tolvenik {

// Bytes in memory from malloc, for the calls above whose page frees them.
inline char* pageCopy(std::string_view bytes) {
    char* copy = static_cast<char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

}  // namespace tolvenik

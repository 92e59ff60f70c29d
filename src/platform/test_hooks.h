// The platform layer's test hooks, all in one place: the settings and calls
// a test replaces to reach a path the system would not take on its own (a
// fault at a chosen point of a file update, a save through a named
// temporary, the screen in memory). The programs never set any of them:
// left at their defaults, each does nothing. Each module above has one
// header like this of its own (palette/test_hooks.h, reseal/test_hooks.h,
// huecheck/test_hooks.h): the platform layer sits below those modules and
// may not name their types.
#pragma once

#include "platform/system.h"
#include "platform/video.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The points of an in-place update where a test may inject a
// fault (stop the process, change the file under it), and the steps that
// make a save durable. Called on whichever thread does the work, so a hook
// must be thread-safe. Null in the tools.
enum class FileEvent : uint8_t {
    Opening,  // FileOpenForUpdate is about to look at path; bytes 0
    Read,     // FileReadAt has just read bytes from path
    Writing,  // FileWriteAt is about to write bytes to path
    Written,  // FileWriteAt has written them all
    Synced,   // a save has made its new content durable: path is the save's target, bytes its length
    Renamed,  // a save's new file has taken the target's name (after its Synced)
};
using FileEventHook = void (*)(FileEvent event, const std::string& path, int64_t bytes);
extern FileEventHook fileEventHook;

#if HUEMILL_LINUX
// False makes saves use a named temporary file, as on a file
// system that makes no unnamed ones, so that this path runs too. True in
// the tools. (Windows makes no unnamed files: every save is a named one.)
extern bool fileSaveUnnamed;

// False makes the terminal presenter write on the shared, blocking
// descriptor alone, as where the terminal cannot be opened again (through
// /proc/self/fd) as a non-blocking descriptor of its own, so that this path
// runs too. True in the tools.
extern bool terminalOwnDescriptor;
#endif

// Detaches any terminal, makes the BIOS report rows x columns and the mode-3
// cursor and blanks the buffer in 0x07; each transcript line then goes to
// sink (UTF-8, without its line end) or, without one, to standard output.
using VideoTranscriptSink = void (*)(std::string_view line);
void VideoUseBuffer(int32_t rows, int32_t columns, VideoTranscriptSink sink);
// The whole cell storage, the screen's rows x columns and the unused rest,
// for checks that nothing lands outside the screen.
std::span<VideoCell> VideoStorage();

// The colour text screen's state, shared by the cell operations (video.cpp)
// and the terminal presenter (terminal.cpp). Internal to the platform layer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/video.h"

struct TextScreen {
    int32_t rows = 25;
    int32_t columns = 80;  // also the row pitch
    uint8_t cursorStart = 6;
    uint8_t cursorEnd = 7;
    int32_t cursorRow = 0;
    int32_t cursorColumn = 0;
    std::array<VideoCell, kVideoMaxRows * kVideoMaxColumns> cells{};
};

extern TextScreen textScreen;

// Where the screen goes: decided at the first operation.
enum class VideoOutput : uint8_t { undecided, terminal, plain, test };
extern VideoOutput videoOutput;

// The presenter. PresenterTick is on every cell write, so it only counts;
// every few calls it looks at a coarse clock and paints when a frame is due.
extern bool presenterActive;
extern uint32_t presenterTicks;
inline constexpr uint32_t kPresenterTicksPerClockCheck = 16;
void PresenterPaintIfDue();
inline void PresenterTick()
{
    if (presenterActive && ++presenterTicks >= kPresenterTicksPerClockCheck)
        PresenterPaintIfDue();
}

// Takes the terminal on fd (not owned) as the screen: its size becomes the
// geometry and the presenter starts on it (video.cpp).
void VideoAttachTerminal(int fd);

// Shows the screen on fd (not owned); installs the exit and signal paints once.
void PresenterStart(int fd);
// The descriptor shown on, or -1.
int PresenterFd();
// Stops showing; nothing more is written to the old descriptor.
void PresenterStop();
// Paints every pending change now.
void PresenterPaint();
// Runs change() with the exit and signal paints held off, for changes of
// the geometry that a paint must not see halfway.
void PresenterGuarded(void (*change)());
// After the terminal was cleared: it now shows blanks, cursor top left.
void PresenterClearTerminal();
// Others write to the terminal next: where its cursor will be is unknown.
void PresenterHandOver();
void PresenterSetExitShape(uint8_t start, uint8_t end);

// The system's side of the terminal.
bool StandardOutputIsTerminal();
// The size of the terminal on fd; false when it reports none.
bool TerminalSize(int fd, int32_t& rows, int32_t& columns);

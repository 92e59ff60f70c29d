// Test support for the colour text screen (linked by tests, benchmarks and
// fuzz targets only): the screen in memory with its transcript collected, or
// shown on a pseudo-terminal whose output the test reads back.
#pragma once

#include <cstdint>
#include <string>

// Detaches any terminal, makes the BIOS report rows x columns and the mode-3
// cursor, blanks the buffer in 0x07 and collects transcript lines in memory
// instead of writing them.
void VideoTestUseBuffer(int32_t rows, int32_t columns);
// The transcript collected since the last call, one '\n' after each line.
std::string VideoTestTakeTranscript();
// Shows the screen on a fresh pseudo-terminal of rows x columns, as on a real
// terminal; a background reader keeps its other side drained. False if no
// pseudo-terminal can be had.
bool VideoTestAttachPseudoTerminal(int32_t rows, int32_t columns);
// Everything the presenter sent to the pseudo-terminal since the last call.
std::string VideoTestTakeTerminalOutput();
// Stops (true) or restarts the pseudo-terminal's output, as Ctrl-S and
// Ctrl-Q do: a write to it then takes nothing. False without one.
bool VideoTestHoldTerminalOutput(bool hold);

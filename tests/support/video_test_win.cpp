// The screen test support on Windows: no pseudo-terminal (a POSIX thing);
// the console is tested through Wine's console in tmux instead.
#include "support/video_test.h"

bool VideoTestAttachPseudoTerminal(int32_t, int32_t)
{
    return false;
}

std::string VideoTestTakeTerminalOutput()
{
    return {};
}

bool VideoTestHoldTerminalOutput(bool)
{
    return false;
}

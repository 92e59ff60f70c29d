// The screen test support on Windows: the in-memory screen and transcript.
// A pseudo-terminal is POSIX; the console is tested through Wine's console
// in tmux instead.
#include "support/video_test.h"

#include <string_view>

#include "platform/video.h"

namespace {

std::string transcript;

void CollectLine(std::string_view line)
{
    transcript.append(line);
    transcript += '\n';
}

}  // namespace

void VideoTestUseBuffer(int32_t rows, int32_t columns)
{
    VideoUseBuffer(rows, columns, CollectLine);
    transcript.clear();
}

std::string VideoTestTakeTranscript()
{
    std::string taken;
    taken.swap(transcript);
    return taken;
}

bool VideoTestAttachPseudoTerminal(int32_t, int32_t)
{
    return false;
}

std::string VideoTestTakeTerminalOutput()
{
    return {};
}

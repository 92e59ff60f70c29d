// The screen test support every system shares: the in-memory screen and
// its transcript.
#include "support/video_test.h"

#include <string_view>

#include "platform/test_hooks.h"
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

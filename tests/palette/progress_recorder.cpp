#include "palette/progress.h"
#include "palette_test_support.h"

ProgressRecorder progressRecorder;

namespace {

// Stands in for the status screen's meter.
bool RecordProgress(int32_t done, int32_t total)
{
    if (progressRecorder.onCall)
        progressRecorder.onCall(done, total);
    progressRecorder.calls.push_back({done, total, std::this_thread::get_id()});
    if (done == progressRecorder.answerFalseAt)
        return false;
    return done < total;
}

// Installed before any test runs.
const ProgressHandler quietHandler = SetProgressHandler(RecordProgress);

}  // namespace

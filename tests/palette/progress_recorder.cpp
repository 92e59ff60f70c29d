#include "palette_test_support.h"
#include "screen/screen.h"

ProgressRecorder progressRecorder;

// Stands in for the status screen's meter.
bool ProgressUpdate(int32_t done, int32_t total)
{
    if (progressRecorder.onCall)
        progressRecorder.onCall(done, total);
    progressRecorder.calls.push_back({done, total, std::this_thread::get_id()});
    if (done == progressRecorder.answerFalseAt)
        return false;
    return done < total;
}

#include "palette/progress.h"

namespace {

bool QuietProgress(int32_t done, int32_t total) { return done < total; }

ProgressHandler progressHandler = QuietProgress;

}  // namespace

ProgressHandler SetProgressHandler(ProgressHandler handler)
{
    const ProgressHandler previous = progressHandler;
    progressHandler = handler != nullptr ? handler : QuietProgress;
    return previous;
}

bool TableProgress(int32_t done, int32_t total) { return progressHandler(done, total); }

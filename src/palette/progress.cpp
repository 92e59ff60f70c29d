/*
 * Routes the builders' progress to a replaceable pair of handlers, a run without its own handler
 * falling back to single steps.
 */
#include "palette/progress.h"

namespace {

bool QuietProgress(int32_t done, int32_t total) { return done < total; }

ProgressHandler progressHandler = QuietProgress;
ProgressRunHandler progressRunHandler = nullptr;

}  // namespace

ProgressHandler SetProgressHandler(ProgressHandler handler, ProgressRunHandler run)
{
    const ProgressHandler previous = progressHandler;
    progressHandler = handler != nullptr ? handler : QuietProgress;
    // Set even when null, so an earlier run handler never outlasts its step handler.
    progressRunHandler = run;
    return previous;
}

bool TableProgress(int32_t done, int32_t total) { return progressHandler(done, total); }

bool TableProgressThrough(int32_t& done, int32_t to, int32_t total)
{
    if (progressRunHandler != nullptr)
        return progressRunHandler(done, to, total);
    // The refused step counts: from 3 towards 6, a false at 5 leaves done at 5.
    while (done < to)
        if (!progressHandler(++done, total))
            return false;
    return true;
}

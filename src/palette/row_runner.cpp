#include "palette/row_runner.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "screen/screen.h"

namespace {

void Flush(RowReporter& reporter)
{
    if (reporter.pending == 0)
        return;
    {
        std::lock_guard lock(reporter.progress->mutex);
        reporter.progress->completed += reporter.pending;
    }
    reporter.pending = 0;
    reporter.progress->rowsDone.notify_one();
}

int32_t ShareStart(int32_t total, unsigned threads, unsigned share)
{
    return static_cast<int32_t>(static_cast<int64_t>(total) * share / threads);
}

void RunShare(RowProgress& progress, int32_t total, int32_t begin, int32_t end, RowWork work, void* job)
{
    // About 1,024 announcements per table keep the lock out of the way.
    RowReporter reporter{&progress, total, 0, 0, std::max<int32_t>(1, total / 1024)};
    work(job, begin, end, reporter);
    Flush(reporter);
}

}  // namespace

bool ReportRow(RowReporter& reporter)
{
    if (reporter.progress == nullptr) {
        ++reporter.done;
        return ProgressUpdate(reporter.done, reporter.total) && reporter.done < reporter.total;
    }
    if (++reporter.pending >= reporter.batch)
        Flush(reporter);
    return !reporter.progress->stop.load(std::memory_order_relaxed);
}

void RunRows(int32_t total, unsigned threads, RowWork work, void* job)
{
    threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(total));
    if (threads == 1) {
        RowReporter reporter{nullptr, total};
        if (ProgressUpdate(0, total))
            work(job, 0, total, reporter);
        return;
    }

    RowProgress progress;
    std::vector<std::thread> workers;
    unsigned started = 0;
    try {
        workers.reserve(threads);
        for (; started < threads; ++started)
            workers.emplace_back(RunShare, std::ref(progress), total, ShareStart(total, threads, started),
                                 ShareStart(total, threads, started + 1), work, job);
    } catch (const std::exception&) {
        // Out of threads or memory: the calling thread takes the shares left.
    }
    for (unsigned share = started; share < threads; ++share)
        RunShare(progress, total, ShareStart(total, threads, share), ShareStart(total, threads, share + 1),
                 work, job);

    int32_t announced = 0;
    bool goOn = ProgressUpdate(0, total);
    while (goOn && announced < total) {
        int32_t completed;
        {
            std::unique_lock lock(progress.mutex);
            progress.rowsDone.wait(lock, [&] { return progress.completed > announced; });
            completed = progress.completed;
        }
        while (goOn && announced < completed)
            goOn = ProgressUpdate(++announced, total);
    }
    if (announced < total)
        progress.stop = true;
    for (std::thread& worker : workers)
        worker.join();
}

// The least a huemill run must do: write trans.tlu and the seven .plu files
// of the given level count the way huemill saves a new file (an unnamed
// file in the folder where the system makes one, the bytes, a sync of the
// file, a name, a rename over the old file), and nothing else: no table is
// computed, and the bytes come from a buffer that is never written, so no
// page of it is dirtied.
//
//   save_floor nPalLookups [--parallel] [--no-sync]
//
// Like huemill's save, it lets go of each replaced file of 16 MiB or more
// on a thread of its own (the rename that drops its last name would free
// its blocks there and then). --parallel writes the seven shade files at
// once, a thread each (the least wall time for large level counts);
// --no-sync leaves out the sync, to compare with a save path that has none.
// Linux only, like the scripts that run it; the C library only, linked as
// the programs are.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Never written: reading it maps the shared zero page.
alignas(4096) uint8_t zeros[1 << 20];
bool syncData = true;

void* CloseOnThread(void* descriptor)
{
    ::close(static_cast<int>(reinterpret_cast<intptr_t>(descriptor)));
    return nullptr;
}

// A hold on the old file across the rename, closed on a thread of its own.
int HoldLargeOld(const char* name)
{
    struct stat status;
    if (::stat(name, &status) != 0 || status.st_size < (off_t{16} << 20))
        return -1;
    return ::open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void ReleaseApart(int descriptor)
{
    if (descriptor < 0)
        return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, CloseOnThread, reinterpret_cast<void*>(static_cast<intptr_t>(descriptor))) != 0) {
        ::close(descriptor);
        return;
    }
    pthread_detach(thread);
}

struct FileJob {
    const char* name;
    uint64_t size;
    bool written;
};

bool WriteAll(int descriptor, uint64_t size)
{
    for (uint64_t done = 0; done < size;) {
        const size_t part = static_cast<size_t>(size - done < sizeof zeros ? size - done : sizeof zeros);
        const ssize_t count = ::write(descriptor, zeros, part);
        if (count <= 0)
            return false;
        done += static_cast<uint64_t>(count);
    }
    return true;
}

// As huemill: unnamed where the folder takes one, then linked under a
// temporary name; a named temporary otherwise.
bool SaveOne(FileJob& job)
{
    char temporary[256];
    snprintf(temporary, sizeof temporary, ".%s.%d", job.name, static_cast<int>(::getpid()));
    bool unnamed = true;
    int descriptor = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        unnamed = false;
        descriptor = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0)
            return false;
    }
    bool ok = WriteAll(descriptor, job.size) && (!syncData || ::fsync(descriptor) == 0);
    if (ok && unnamed) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
        ok = ::linkat(AT_FDCWD, self, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) == 0;
    }
    ok = ::close(descriptor) == 0 && ok;
    const int old = ok ? HoldLargeOld(job.name) : -1;
    ok = ok && ::rename(temporary, job.name) == 0;
    ReleaseApart(old);
    if (!ok)
        ::unlink(temporary);
    return ok;
}

void* SaveOnThread(void* job)
{
    auto& file = *static_cast<FileJob*>(job);
    file.written = SaveOne(file);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    bool parallel = false;
    for (int n = 2; n < argc; ++n) {
        if (strcmp(argv[n], "--parallel") == 0)
            parallel = true;
        else if (strcmp(argv[n], "--no-sync") == 0)
            syncData = false;
        else
            argc = 0;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: save_floor nPalLookups [--parallel] [--no-sync]\n");
        return 2;
    }
    const uint64_t levels = strtoull(argv[1], nullptr, 10);
    FileJob jobs[8] = {{"trans.tlu", 65536, false},         {"NORMAL.plu", levels * 256, false},
                       {"INVERSE.plu", levels * 256, false}, {"BEAST.plu", levels * 256, false},
                       {"WATER.plu", levels * 256, false},   {"SCOPE.plu", levels * 256, false},
                       {"GRAY.plu", levels * 256, false},    {"GRAYISH.plu", levels * 256, false}};
    pthread_t threads[8];
    bool started[8] = {};
    for (int n = 0; n < 8; ++n) {
        if (parallel && n > 0)
            started[n] = pthread_create(&threads[n], nullptr, SaveOnThread, &jobs[n]) == 0;
        if (!started[n])
            jobs[n].written = SaveOne(jobs[n]);
    }
    bool all = true;
    for (int n = 0; n < 8; ++n) {
        if (started[n])
            pthread_join(threads[n], nullptr);
        all = all && jobs[n].written;
    }
    return all ? 0 : 1;
}

#include "reseal/reseal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "pathutil/pathutil.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/folder_search.h"
#include "platform/standard_output.h"
#include "platform/update.h"
#include "platform/wait.h"
#include "reseal/crc32.h"
#include "reseal/test_hooks.h"

int32_t OptionIndex = 1;
const char* OptionCursor = nullptr;
const char* OptionText = nullptr;
const char* SwitchChars = "-/";

std::vector<std::string> FileList;
bool runFailed = false;
RepairThreads repairThreads;

namespace {

// Large enough that the read calls cost little beside the copy, small enough
// to stay in the processor's cache between the read and the checksum.
constexpr int64_t kReadChunk = int64_t{256} << 10;

constexpr int64_t kChecksumSize = 4;
constexpr size_t kPageSize = 4096;

void Print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Every folder the scan reads, read once: the scan changes nothing on disk,
// so a thousand names in one folder cost one reading of it.
FolderCache scanFolders;

// A name as it goes out: masked on a terminal (see ShownName), so that no
// name can move the cursor or send the terminal a command; into a file or
// a pipe the bytes stay as they are.
std::string AsPrinted(std::string_view name)
{
    static const bool masked = StandardOutputIsTerminal();
    return masked ? ShownName(name) : std::string(name);
}

void PrintName(std::string_view name) { Print(AsPrinted(name)); }

// Where standard output goes to a file or a pipe, nobody may be reading it:
// each failure line goes to standard error too, with the program's name
// ("reseal: E1M1.MAP: read-only file"). Standard error is for a person, so
// control characters in names are masked there always.
void ReportFailureToErrors(std::string_view line)
{
    static const bool copied = !StandardOutputIsTerminal();
    if (!copied)
        return;
    const std::string text = "reseal: " + ShownName(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

int EndScan()
{
    OptionCursor = nullptr;
    OptionText = nullptr;
    return 0;
}

}  // namespace

void ResetReseal()
{
    OptionIndex = 1;
    OptionCursor = nullptr;
    OptionText = nullptr;
    SwitchChars = "-/";
    FileList.clear();
    runFailed = false;
    scanFolders = {};
}

void PrintBanner() { Print("Map CRC Correction Tool   version " HUEMILL_VERSION "\n"); }

void PrintUsage()
{
    Print("Usage:\n");
    Print("  RESEAL map1 map2 (wild cards ok)\n");
    std::exit(0);
}

void FatalExit(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    Print(message);  // as plain text: a '%' in an argument stays as it is
    ReportFailureToErrors(message);
    std::exit(1);
}

int ScanOption(int argc, const char* const* argv, const char* options)
{
    if (OptionIndex >= argc)
        return EndScan();
    if (OptionCursor == nullptr) {
        const char* argument = argv[OptionIndex];
        if (argument == nullptr)
            return EndScan();
        OptionText = argument;
        if (argument[0] == '\0' || std::strchr(SwitchChars, argument[0]) == nullptr) {
            ++OptionIndex;
            return 1;
        }
        OptionCursor = argument + 1;
    }
    const auto option = static_cast<unsigned char>(*OptionCursor++);
    if (option == '\0') {
        // A switch character alone: the arguments after it are never looked at.
        ++OptionIndex;
        return EndScan();
    }
    const std::string_view declared = options;
    const size_t known = option == ':' ? std::string_view::npos : declared.find(static_cast<char>(option));
    if (known == std::string_view::npos)
        return 2;
    if (known + 1 < declared.size() && declared[known + 1] == ':') {
        if (*OptionCursor == '\0') {
            ++OptionIndex;
            if (OptionIndex >= argc)
                return 2;
            OptionCursor = argv[OptionIndex];
        }
        ++OptionIndex;
        OptionText = OptionCursor;
        OptionCursor = nullptr;
        return option;
    }
    if (*OptionCursor == '\0') {
        ++OptionIndex;
        OptionCursor = nullptr;
    }
    return option;
}

void ScanArguments(int argc, const char* const* argv)
{
    for (;;) {
        switch (ScanOption(argc, argv, "")) {
        case 0:
            return;
        case 1:
            ExpandPattern(OptionText);
            break;
        case 2:
            FatalExit("Invalid argument: %s", AsPrinted(OptionText).c_str());
        default:
            break;  // no option is declared, so none can come back
        }
    }
}

bool ExpandPattern(std::string_view pattern)
{
    std::string searched(pattern);
    ReplaceExtension(searched, ".MAP");
    const PathParts parts = SplitPath(pattern);
    const std::string prefix = BuildPath(parts.drive, parts.dir);

    FileSearch search;
    if (!FindFirst(searched, search, scanFolders)) {
        PrintName(pattern);
        Print(" not found\n");
        ReportFailureToErrors(std::string(pattern) + " not found");
        runFailed = true;
        return false;
    }
    do {
        AppendFile(prefix + search.name);
    } while (FindNext(search));
    FindEnd(search);
    return true;
}

void AppendFile(std::string_view path) { FileList.emplace_back(path); }

namespace {

const char* const kLengthChanged = "the file changed length while it was read";
const char* const kChangedWhileRepaired = "the file changed while it was repaired";

// A page-aligned buffer of one whole chunk, made once per thread and never
// zero-filled: the kernel copies into an aligned one several times faster.
// Made at its full size the first time: growing it map by map gave every
// thread fresh pages to fault in again and again (a quarter more time for
// 2,000 maps of 4-256 KiB on 8 threads); pages never reached cost nothing.
struct ReadBuffer {
    std::unique_ptr<uint8_t[]> storage;
    std::span<uint8_t> bytes;
};

void Allocate(ReadBuffer& buffer)
{
    if (!buffer.bytes.empty())
        return;
    constexpr auto size = static_cast<size_t>(kReadChunk);
    buffer.storage.reset(new uint8_t[size + kPageSize]);
    void* aligned = buffer.storage.get();
    size_t space = size + kPageSize;
    std::align(kPageSize, size, aligned, space);
    buffer.bytes = {static_cast<uint8_t*>(aligned), size};
}

// The last bytes of the payload, kept to check after the trailer is written
// that the file still holds them.
constexpr size_t kTailKept = 4096;

void KeepTail(std::vector<uint8_t>& tail, std::span<const uint8_t> chunk)
{
    if (chunk.size() >= kTailKept) {
        tail.assign(chunk.end() - kTailKept, chunk.end());
        return;
    }
    tail.insert(tail.end(), chunk.begin(), chunk.end());
    if (tail.size() > kTailKept)
        tail.erase(tail.begin(), tail.end() - kTailKept);
}

// The CRC of length bytes from offset, read chunk by chunk into one buffer.
bool ChecksumRange(const OpenFile& file, int64_t offset, int64_t length, ReadBuffer& buffer,
                   uint32_t& crc, std::vector<uint8_t>& tail, std::string& reason)
{
    Allocate(buffer);
    crc = 0;
    tail.clear();
    for (int64_t done = 0; done < length;) {
        const auto want = static_cast<size_t>(std::min<int64_t>(kReadChunk, length - done));
        const std::span<uint8_t> chunk = buffer.bytes.first(want);
        const int64_t got = FileReadAt(file, offset + done, chunk, reason);
        if (got < 0)
            return false;
        if (static_cast<size_t>(got) != want) {
            reason = kLengthChanged;
            return false;
        }
        crc = Crc32Extend(crc, chunk);
        done += got;
        if (done > length - static_cast<int64_t>(kTailKept))
            KeepTail(tail, chunk);
    }
    return true;
}

// A large payload is read as consecutive parts on several threads (two,
// and one more for each 16 MiB, at most one per core), each thread with its
// own buffer, and the parts' CRCs are joined. Each
// part costs a copy from the page cache and a checksum; a single reader
// handing chunks to a checksum thread is no faster, as every chunk then
// crosses between processor caches. Four parts a thread, taken in turn:
// a thread that other work on the machine holds up leaves more of the
// parts to the others (1 GiB: 0.32x of cat instead of 0.40x with one part
// a thread, with other programs busy on two thirds of the cores).
constexpr int64_t kPartsPerThread = 4;
// Threads start slowly beside the copy of a few MiB: measured on 15 cores,
// 8 MiB gain nothing from parts, 16 MiB gain most on three threads, 32 on
// four, 63 on five or six, 1 GiB on every core.
constexpr int64_t kPayloadPerExtraThread = int64_t{16} << 20;
constexpr int64_t kPartAlignment = int64_t{1} << 20;

struct Part {
    int64_t offset = 0;
    int64_t length = 0;
    uint32_t crc = 0;
    bool ok = false;
    std::string reason;
    std::vector<uint8_t> tail;
};

bool ChecksumInParts(const OpenFile& file, int64_t payload, uint32_t& crc, std::vector<uint8_t>& tail,
                     std::string& reason)
{
    const int64_t threadCount = repairThreads.largeMapThreads > 0
                                    ? repairThreads.largeMapThreads
                                    : std::min<int64_t>(CpuThreadCount(), 2 + payload / kPayloadPerExtraThread);
    const int64_t partCount = threadCount * kPartsPerThread;
    // Parts of whole MiB, the last one shorter: at most partCount of them, every byte in one.
    const int64_t share =
        ((payload + partCount - 1) / partCount + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
    std::vector<Part> parts;
    for (int64_t offset = 0; offset < payload; offset += share) {
        Part& part = parts.emplace_back();
        part.offset = offset;
        part.length = std::min(share, payload - offset);
    }

    // Each thread, this one too, takes the next part until none is left,
    // so a thread that cannot be started leaves its parts to the others.
    std::atomic<size_t> nextPart{0};
    auto work = [&] {
        ReadBuffer buffer;
        for (size_t at = nextPart++; at < parts.size(); at = nextPart++) {
            Part& part = parts[at];
            part.ok = ChecksumRange(file, part.offset, part.length, buffer, part.crc, part.tail, part.reason);
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < std::min<size_t>(parts.size(), static_cast<size_t>(threadCount)); ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();

    crc = 0;
    for (const Part& part : parts) {
        if (!part.ok) {
            reason = part.reason;
            return false;
        }
        crc = Crc32Combine(crc, part.crc, part.length);
    }
    tail = parts.back().tail;
    return true;
}

// Maps repaired at the same time on several threads are kept apart by
// file: a map named twice (two patterns, two spellings of one path, a hard
// link) is repaired twice, one after the other, never by two threads at
// once. A repair that ends after another thread has opened the same file
// changes what that thread took at its open, so that thread takes the
// file's status again: the files of the last repairs to end are kept, and a
// thread looks among those that ended since its open began (between an
// open and its claim only a few end; when more did, it takes the status
// again without looking).
using FileKey = std::pair<uint64_t, uint64_t>;  // (device, inode)
constexpr uint64_t kEndsKept = 64;

struct FilesInRepair {
    std::mutex lock;
    std::condition_variable freed;
    std::vector<FileKey> held;  // being repaired now; as many as threads
    std::array<FileKey, kEndsKept> lastEnded{};  // repair n's file at n % kEndsKept, under lock
    std::atomic<uint64_t> ended{0};  // repairs ended so far; written under lock
    bool shared = false;  // more than one thread repairs maps
};
FilesInRepair filesInRepair;

// Holds one file in filesInRepair for the length of its repair.
struct FileClaim {
    FileKey key;
    uint64_t endedBeforeOpen = 0;
    bool holding = false;
    FileClaim() : endedBeforeOpen(filesInRepair.ended.load(std::memory_order_acquire)) {}
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;
    ~FileClaim()
    {
        if (!holding)
            return;
        {
            const std::lock_guard<std::mutex> guard(filesInRepair.lock);
            auto& held = filesInRepair.held;
            held.erase(std::find(held.begin(), held.end(), key));
            const uint64_t number = filesInRepair.ended.load(std::memory_order_relaxed) + 1;
            filesInRepair.lastEnded[number % kEndsKept] = key;
            filesInRepair.ended.store(number, std::memory_order_release);
        }
        filesInRepair.freed.notify_all();
    }
};

// Takes the file for this thread, first waiting while another repairs it.
// When a repair of it ended since this thread's open began, its length and
// change times are taken again, since that repair changed them. False with
// a reason when they cannot be.
bool Claim(FileClaim& claim, OpenFile& file, std::string& reason)
{
    if (!filesInRepair.shared)
        return true;
    claim.key = {file.device, file.inode};
    bool stale = false;
    {
        std::unique_lock<std::mutex> guard(filesInRepair.lock);
        auto& held = filesInRepair.held;
        while (std::find(held.begin(), held.end(), claim.key) != held.end())
            filesInRepair.freed.wait(guard);
        held.push_back(claim.key);
        claim.holding = true;
        const uint64_t ended = filesInRepair.ended.load(std::memory_order_relaxed);
        stale = ended - claim.endedBeforeOpen > kEndsKept;
        for (uint64_t n = claim.endedBeforeOpen + 1; !stale && n <= ended; ++n)
            stale = filesInRepair.lastEnded[n % kEndsKept] == claim.key;
    }
    return !stale || FileRetakeStatus(file, reason);
}

// What one repairing thread reuses from map to map: the read buffer, the
// payload's last bytes kept for the check after the write, and what that
// check reads back.
struct RepairBuffers {
    ReadBuffer read;
    std::vector<uint8_t> tail;
    std::vector<uint8_t> found;
};

// After the trailer is written: the file must still hold the tail that was
// read and the trailer, have the length it was read with, and still be what
// its name names. A file cut, grown or renamed over by another process
// meanwhile fails here rather than passing for repaired.
bool StillTheFileThatWasRead(const OpenFile& file, std::vector<uint8_t>& tail, std::span<const uint8_t> trailer,
                             std::vector<uint8_t>& found, std::string& reason)
{
    const int64_t payload = file.length - kChecksumSize;
    const size_t tailSize = tail.size();
    std::vector<uint8_t>& expected = tail;
    expected.insert(expected.end(), trailer.begin(), trailer.end());
    found.resize(expected.size());
    const int64_t got = FileReadAt(file, payload - static_cast<int64_t>(tailSize), found, reason);
    if (got < 0)
        return false;
    found.resize(static_cast<size_t>(got));
    if (found != expected || !FileStillAsOpened(file)) {
        reason = kChangedWhileRepaired;
        return false;
    }
    return true;
}

// One map from open to close: read and checksummed (in parts when large),
// its trailer written only when nothing has changed the file since it was
// opened (its change time tells), then checked. A repair writes the same
// four bytes however often it runs, so maps may be repaired in any order.
bool RepairMap(const std::string& path, RepairBuffers& buffers, std::string& reason)
{
    FileClaim claim;  // released after the file is closed
    OpenFile file;
    if (!FileOpenForUpdate(path, file, reason) || !Claim(claim, file, reason))
        return false;
    const int64_t length = file.length;
    if (length <= kChecksumSize) {
        reason = "too short to hold a checksum (" + std::to_string(length) + " bytes)";
        return false;
    }
    const int64_t payload = length - kChecksumSize;
    uint32_t crc = 0;
    std::vector<uint8_t>& tail = buffers.tail;
    const bool read = payload >= repairThreads.partsFrom
                          ? ChecksumInParts(file, payload, crc, tail, reason)
                          : ChecksumRange(file, 0, payload, buffers.read, crc, tail, reason);
    if (!read)
        return false;
    switch (FileSinceOpened(file, reason)) {
    case SinceOpened::Same:
        break;
    case SinceOpened::LengthChanged:
        reason = kLengthChanged;
        return false;
    case SinceOpened::Changed:
        reason = kChangedWhileRepaired;
        return false;
    case SinceOpened::Unknown:
        return false;
    }
    const uint8_t trailer[kChecksumSize] = {
        static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
        static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    return FileWriteAt(file, payload, trailer, reason) && StillTheFileThatWasRead(file, tail, trailer, buffers.found, reason) &&
           FileClose(file, reason);
}

// A map's outcome, for the thread that prints the lines in list order.
struct Outcome {
    std::atomic<int32_t> done{0};
    bool repaired = false;
    std::string reason;
};

struct RepairRun {
    std::span<const std::string> paths;
    std::unique_ptr<Outcome[]> outcomes;
    std::atomic<size_t> next{0};  // the next map a thread takes
    // The map whose outcome the printing thread waits for, or -1: a thread
    // that finishes that one wakes it, and no other finish costs a wake-up.
    std::atomic<int64_t> awaited{-1};
};

void RepairNext(RepairRun& run, size_t at, RepairBuffers& buffers)
{
    Outcome& outcome = run.outcomes[at];
    outcome.repaired = RepairMap(run.paths[at], buffers, outcome.reason);
    outcome.done.store(1, std::memory_order_seq_cst);
    if (run.awaited.load(std::memory_order_seq_cst) == static_cast<int64_t>(at))
        AtomicNotifyAll(outcome.done);
}

void Helper(RepairRun& run)
{
    RepairBuffers buffers;
    for (size_t at = run.next++; at < run.paths.size(); at = run.next++)
        RepairNext(run, at, buffers);
}

void ReportLine(const std::string& path, const Outcome& outcome)
{
    PrintName(path);
    if (outcome.repaired) {
        Print(": CRC fixed.\n");
        return;
    }
    Print(": ");
    Print(outcome.reason);
    Print("\n");
    ReportFailureToErrors(path + ": " + outcome.reason);
    runFailed = true;
}

// The most threads that repair maps at once: beyond 8 the maps' system
// calls, not the threads, set the pace.
constexpr size_t kMostWorkers = 8;

// A run that has not ended this long after its start gets helper threads,
// if this long again is left: starting them costs about as much, so
// shorter runs are faster alone.
constexpr int64_t kHelpAfterUs = 500;

// Each thread holds one descriptor at a time; under a low limit on them
// (`ulimit -n`) fewer threads leave room for the standard streams and
// whatever else the process was given, so that no open fails for want of one.
constexpr int64_t kDescriptorsKept = 8;

size_t WorkerCount(size_t mapsLeft)
{
    size_t most = repairThreads.workers > 0 ? static_cast<size_t>(repairThreads.workers)
                                            : std::min<size_t>(kMostWorkers, CpuThreadCount());
    if (const int64_t limit = OpenFileLimit(); limit >= 0)
        most = std::min(most, static_cast<size_t>(std::max<int64_t>(1, (limit - kDescriptorsKept) / 2)));
    return std::max<size_t>(1, std::min(most, mapsLeft));
}

}  // namespace

bool HelpersPay(int64_t elapsedUs, size_t done, size_t left)
{
    if (elapsedUs < kHelpAfterUs || left == 0)
        return false;
    // left / done of the time so far, compared without dividing (with none
    // done the right side is 0: the first map alone took that long).
    return static_cast<double>(elapsedUs) * static_cast<double>(left) >=
           static_cast<double>(kHelpAfterUs) * static_cast<double>(done);
}

void RepairFiles(const std::vector<std::string>& paths)
{
    RepairRun run;
    run.paths = paths;
    run.outcomes = std::make_unique<Outcome[]>(paths.size());
    const auto started = std::chrono::steady_clock::now();
    bool helpAsked = repairThreads.workers == 1;
    std::vector<std::thread> helpers;
    RepairBuffers buffers;
    size_t printed = 0;
    auto printReady = [&] {
        for (; printed < paths.size() && run.outcomes[printed].done.load(std::memory_order_acquire) != 0; ++printed)
            ReportLine(paths[printed], run.outcomes[printed]);
    };
    for (;;) {
        // Helpers start between two maps of this thread, so that no file it
        // holds escapes filesInRepair.
        // The clock is read only until they are asked for, not at every map.
        const auto helpPays = [&] {
            const size_t taken = std::min(paths.size(), run.next.load());
            const auto elapsed = std::chrono::steady_clock::now() - started;
            return HelpersPay(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(), taken,
                              paths.size() - taken);
        };
        if (!helpAsked && (repairThreads.workers > 1 || helpPays())) {
            helpAsked = true;
            const size_t count = WorkerCount(paths.size() - std::min(paths.size(), run.next.load()));
            if (count > 1) {
                filesInRepair.shared = true;
                for (size_t i = 1; i < count; ++i) {
                    try {
                        helpers.emplace_back(Helper, std::ref(run));
                    } catch (const std::system_error&) {
                        break;  // fewer helpers, or none: this thread repairs the rest
                    }
                }
            }
        }
        const size_t at = run.next++;
        if (at >= paths.size())
            break;
        RepairNext(run, at, buffers);
        printReady();
    }
    for (; printed < paths.size(); printReady()) {
        std::atomic<int32_t>& done = run.outcomes[printed].done;
        run.awaited.store(static_cast<int64_t>(printed), std::memory_order_seq_cst);
        while (done.load(std::memory_order_seq_cst) == 0)
            AtomicWait(done, 0);
        run.awaited.store(-1, std::memory_order_relaxed);
    }
    for (std::thread& helper : helpers)
        helper.join();
    filesInRepair.shared = false;
}

int ResealMain(int argc, const char* const* argv)
{
    PrintBanner();
    if (argc < 2)
        PrintUsage();
    ScanArguments(argc, argv);
    scanFolders = {};  // the listings are not needed once the list is made
    RepairFiles(FileList);
    std::fflush(stdout);
    return runFailed ? 1 : 0;
}

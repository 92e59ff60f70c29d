#include "reseal/reseal.h"

#include <algorithm>
#include <array>
#include <atomic>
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
#include "reseal/crc32.h"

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
    static const bool masked = OutputIsTerminal();
    return masked ? ShownName(name) : std::string(name);
}

void PrintName(std::string_view name) { Print(AsPrinted(name)); }

int EndScan()
{
    OptionCursor = nullptr;
    OptionText = nullptr;
    return 0;
}

}  // namespace

std::string ShownName(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool c1 = byte == 0xC2 && i + 1 < name.size() &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c1)
            ++i;
        shown += (byte < 0x20 || byte == 0x7F || c1) ? '?' : name[i];
    }
    return shown;
}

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

// A page-aligned buffer, made once per reader and never zero-filled: the
// kernel copies into an aligned one several times faster.
struct ReadBuffer {
    std::unique_ptr<uint8_t[]> storage;
    std::span<uint8_t> bytes;
};

void Allocate(ReadBuffer& buffer, size_t size)
{
    if (buffer.bytes.size() >= size)
        return;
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
    Allocate(buffer, static_cast<size_t>(std::min(length, kReadChunk)));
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

// A large payload is read as consecutive parts on one thread per core,
// each thread with its own buffer, and the parts' CRCs are joined. Each
// part costs a copy from the page cache and a checksum; a single reader
// handing chunks to a checksum thread is no faster, as every chunk then
// crosses between processor caches. Four parts a thread, taken in turn:
// a thread that other work on the machine holds up leaves more of the
// parts to the others (1 GiB: 0.32x of cat instead of 0.40x with one part
// a thread, with other programs busy on two thirds of the cores).
constexpr int64_t kPartsPerThread = 4;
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
    const int64_t threadCount =
        repairThreads.largeMapThreads > 0 ? repairThreads.largeMapThreads : std::max(1u, CpuThreadCount());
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

// One map on its way through a run: opened and checksummed by a reader,
// then written, checked and reported in list order.
struct MapJob {
    OpenFile file;
    bool read = false;   // opened and checksummed (or left to ReadLarge)
    bool large = false;  // to be read in parts once it is the next to write
    uint32_t crc = 0;
    std::vector<uint8_t> tail;
    std::string reason;  // why it failed, when it did
};

void ReadMap(const std::string& path, MapJob& job, ReadBuffer& buffer)
{
    if (!FileOpenForUpdate(path, job.file, job.reason))
        return;
    const int64_t length = job.file.length;
    if (length <= kChecksumSize) {
        job.reason = "too short to hold a checksum (" + std::to_string(length) + " bytes)";
        return;
    }
    const int64_t payload = length - kChecksumSize;
    if (payload >= repairThreads.partsFrom) {
        job.large = true;
        return;
    }
    job.read = ChecksumRange(job.file, 0, payload, buffer, job.crc, job.tail, job.reason);
}

// After the trailer is written: the file must still hold the tail that was
// read and the trailer, have the length it was read with, and still be what
// its name names. A file cut, grown or renamed over by another process
// meanwhile fails here rather than passing for repaired.
bool StillTheFileThatWasRead(MapJob& job, std::span<const uint8_t> trailer, std::string& reason)
{
    const int64_t payload = job.file.length - kChecksumSize;
    const size_t tailSize = job.tail.size();
    std::vector<uint8_t>& expected = job.tail;
    expected.insert(expected.end(), trailer.begin(), trailer.end());
    static thread_local std::vector<uint8_t> found;
    found.resize(expected.size());
    const int64_t got = FileReadAt(job.file, payload - static_cast<int64_t>(tailSize), found, reason);
    if (got < 0)
        return false;
    found.resize(static_cast<size_t>(got));
    if (found != expected || !FileStillAsOpened(job.file)) {
        reason = kChangedWhileRepaired;
        return false;
    }
    return true;
}

bool WriteTrailer(MapJob& job, std::string& reason)
{
    if (job.large && !ChecksumInParts(job.file, job.file.length - kChecksumSize, job.crc, job.tail, reason))
        return false;
    const int64_t lengthNow = FileLength(job.file, reason);
    if (lengthNow < 0)
        return false;
    if (lengthNow != job.file.length) {
        reason = kLengthChanged;
        return false;
    }
    const uint32_t crc = job.crc;
    const uint8_t trailer[kChecksumSize] = {
        static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
        static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    if (!FileWriteAt(job.file, job.file.length - kChecksumSize, trailer, reason))
        return false;
    if (!StillTheFileThatWasRead(job, trailer, reason))
        return false;
    return FileClose(job.file, reason);
}

void Report(const std::string& path, MapJob& job)
{
    std::string reason = job.reason;
    const bool ok = (job.read || job.large) && WriteTrailer(job, reason);
    std::string ignored;
    FileClose(job.file, ignored);  // a failed map's descriptor goes now, not at the end of the run
    PrintName(path);
    Print(": ");
    if (!ok) {
        Print(reason);
        Print("\n");
        runFailed = true;
        return;
    }
    Print("CRC fixed.\n");
}

// Readers open and checksum maps ahead of the writer, a bounded number
// ahead so that open files stay few; the writer takes them strictly in
// list order, so a stop at any point leaves the maps before it repaired
// and those after it untouched.
constexpr unsigned kMostReaders = 8;
constexpr size_t kAheadPerReader = 8;
constexpr size_t kWakeBatch = 8;
// A waiting reader is woken before the writer can run out of maps read.
static_assert(kWakeBatch <= kAheadPerReader);

// Map i is held in slot i % slots while it is on its way; a reader may
// start map i once map i - slots is written, so slots are reused, with the
// buffers they have grown, and at most that many files are open at once.
struct Slot {
    MapJob job;
    size_t holds = 0;  // 1 + the index of the map whose reading is done here, 0 for none
};

struct Pipeline {
    std::span<const std::string> paths;
    std::unique_ptr<Slot[]> slots;  // a MapJob holds an open file: it does not move
    size_t slotCount = 1;
    size_t claimed = 0;  // next map for a reader, under lock
    size_t written = 0;  // maps the writer is done with, under lock
    std::mutex lock;
    std::condition_variable mapRead;   // the map the writer waits for is read
    std::condition_variable slotFree;  // a reader may start one more map
};

void ClearJob(MapJob& job)
{
    job.read = false;
    job.large = false;
    job.crc = 0;
    job.tail.clear();
    job.reason.clear();
}

void Reader(Pipeline& pipeline)
{
    ReadBuffer buffer;
    std::unique_lock<std::mutex> guard(pipeline.lock);
    for (;;) {
        pipeline.slotFree.wait(guard, [&] {
            return pipeline.claimed >= pipeline.paths.size() ||
                   pipeline.claimed < pipeline.written + pipeline.slotCount;
        });
        if (pipeline.claimed >= pipeline.paths.size())
            return;
        const size_t at = pipeline.claimed++;
        Slot& slot = pipeline.slots[at % pipeline.slotCount];
        guard.unlock();
        ClearJob(slot.job);
        ReadMap(pipeline.paths[at], slot.job, buffer);
        guard.lock();
        slot.holds = at + 1;
        if (at == pipeline.written)
            pipeline.mapRead.notify_one();
    }
}

unsigned ReaderCount(size_t mapCount)
{
    if (repairThreads.readers >= 0)
        return static_cast<unsigned>(repairThreads.readers);
    if (mapCount < 2)
        return 0;
    return static_cast<unsigned>(std::min<size_t>({kMostReaders, CpuThreadCount(), mapCount}));
}

}  // namespace

void RepairFiles(const std::vector<std::string>& paths)
{
    Pipeline pipeline;
    pipeline.paths = paths;
    const unsigned wanted = ReaderCount(paths.size());
    pipeline.slotCount = wanted == 0 ? 1 : kAheadPerReader * wanted;
    pipeline.slots = std::make_unique<Slot[]>(pipeline.slotCount);
    std::vector<std::thread> readers;
    {
        // Held while readers start, so that none claims a map before the writer knows whether any started.
        const std::lock_guard<std::mutex> guard(pipeline.lock);
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                readers.emplace_back(Reader, std::ref(pipeline));
            } catch (const std::system_error&) {
                break;  // fewer readers, or none: the writer then reads each map itself
            }
        }
    }

    ReadBuffer buffer;
    for (size_t at = 0; at < paths.size(); ++at) {
        Slot& slot = pipeline.slots[at % pipeline.slotCount];
        if (readers.empty()) {
            ClearJob(slot.job);
            ReadMap(paths[at], slot.job, buffer);
        } else {
            std::unique_lock<std::mutex> guard(pipeline.lock);
            pipeline.mapRead.wait(guard, [&] { return slot.holds == at + 1; });
        }
        Report(paths[at], slot.job);
        const std::lock_guard<std::mutex> guard(pipeline.lock);
        pipeline.written = at + 1;
        // Readers are woken a batch of slots at a time: one wake-up per map
        // cost more than the maps' reading.
        if (pipeline.written % kWakeBatch == 0)
            pipeline.slotFree.notify_all();
    }
    {
        const std::lock_guard<std::mutex> guard(pipeline.lock);
        pipeline.slotFree.notify_all();
    }
    for (std::thread& reader : readers)
        reader.join();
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

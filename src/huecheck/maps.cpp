#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "huecheck/huecheck.h"
#include "huecheck/input_file.h"
#include "huecheck/threads.h"
#include "pathutil/pathutil.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/folder_search.h"
#include "reseal/crc32.h"

namespace {

// Reads large enough that their calls cost little beside the copy, small
// enough to stay in the processor's cache between the read and the
// checksum (1 MiB pieces made a 1 GiB map 1.4 times slower); a map from
// kPartsFrom on is read in parts on several threads at once.
constexpr size_t kReadChunk = size_t{256} << 10;
constexpr int64_t kPartsFrom = int64_t{16} << 20;
constexpr int64_t kChecksumSize = 4;

// A read buffer of one chunk, made once per thread and not zero-filled:
// every read fills the part it uses.
using ReadBuffer = std::unique_ptr<uint8_t[]>;
ReadBuffer MakeReadBuffer() { return ReadBuffer(new uint8_t[kReadChunk]); }

bool ChecksumRange(InputFile& file, int64_t offset, int64_t length, const ReadBuffer& buffer, uint32_t& crc,
                   std::string& reason)
{
    crc = 0;
    for (int64_t done = 0; done < length;) {
        const auto want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kReadChunk), length - done));
        const int64_t got = InputRead(file, offset + done, std::span<uint8_t>(buffer.get(), want), reason);
        if (got < 0)
            return false;
        if (got != static_cast<int64_t>(want)) {
            reason = "the file became shorter while it was read";
            return false;
        }
        crc = Crc32Extend(crc, std::span<const uint8_t>(buffer.get(), want));
        done += got;
    }
    return true;
}

// A large map is read as reseal reads it: from 16 MiB in parts on two
// threads and one more for each 16 MiB (threads start slowly beside the
// copy of a few MiB), four parts a thread, each thread taking the next part
// until none is left, so that a thread other programs hold up leaves its
// parts to the others; the parts' checksums are joined. (One part a thread
// on every core from 64 MiB took 1.2-1.5 times reseal's time on a busy
// machine, at 32 MiB, 80 MiB and 1 GiB alike; this takes 1.0-1.15.)
constexpr int64_t kPartsPerThread = 4;
constexpr int64_t kPayloadPerExtraThread = int64_t{16} << 20;

struct Part {
    int64_t offset = 0, length = 0;
    uint32_t crc = 0;
    bool good = false;
    std::string reason;
};

void CheckMap(MapReport& report, unsigned partThreads, const ReadBuffer& buffer)
{
    const std::string path = HostPath(report.name);
    InputFile file;
    if (!InputOpen(path, file, report.reason)) {
        report.status = "unreadable";
        return;
    }
    report.size = file.size;
    if (file.size < kChecksumSize + 1) {
        report.status = "bad";
        report.reason = "shorter than 5 bytes, so it holds no map and checksum";
        return;
    }
    const int64_t payload = file.size - kChecksumSize;
    uint8_t trailer[kChecksumSize];
    const int64_t got = InputRead(file, payload, trailer, report.reason);
    if (got != kChecksumSize) {
        if (got >= 0)
            report.reason = "the file became shorter while it was read";
        report.status = "unreadable";
        return;
    }
    report.stored = uint32_t{trailer[0]} | uint32_t{trailer[1]} << 8 | uint32_t{trailer[2]} << 16 |
                    uint32_t{trailer[3]} << 24;

    const unsigned threadCount =
        payload >= kPartsFrom
            ? static_cast<unsigned>(std::min<int64_t>(std::max(1u, partThreads), 2 + payload / kPayloadPerExtraThread))
            : 1u;
    const int64_t partCount = threadCount == 1 ? 1 : int64_t{threadCount} * kPartsPerThread;
    const int64_t share = (payload + partCount - 1) / partCount;
    std::vector<Part> parts;
    for (int64_t offset = 0; offset < payload; offset += share)
        parts.push_back({.offset = offset, .length = std::min(share, payload - offset), .crc = 0, .good = false, .reason = {}});
    std::atomic<size_t> nextPart{0};
    const auto take = [&parts, &nextPart](InputFile& from, const ReadBuffer& into) {
        for (size_t at = nextPart++; at < parts.size(); at = nextPart++) {
            Part& part = parts[at];
            part.good = ChecksumRange(from, part.offset, part.length, into, part.crc, part.reason);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned helper = 1; helper < threadCount; ++helper) {
        // Each helper reads through a file of its own; one that cannot
        // open it, or cannot be started, leaves the parts to the others.
        const auto help = [&take, &path] {
            InputFile own;
            std::string ignored;
            if (InputOpen(path, own, ignored))
                take(own, MakeReadBuffer());
        };
        if (!StartThread(threads, help))
            break;
    }
    take(file, buffer);
    for (std::thread& thread : threads)
        thread.join();
    uint32_t crc = 0;
    for (const Part& part : parts) {
        if (!part.good) {
            report.status = "unreadable";
            report.reason = part.reason;
            return;
        }
        crc = Crc32Combine(crc, part.crc, part.length);
    }
    report.computed = crc;
    report.status = crc == report.stored ? "good" : "wrong";
}

}  // namespace

int CheckMaps(const std::vector<std::string>& patterns, std::vector<MapReport>& reports)
{
    reports.clear();
    // As reseal lists them: the pattern with its extension replaced by
    // ".MAP" searched in its folder, each match behind the pattern's drive
    // and folder as typed; each folder read once.
    FolderCache folders;
    for (const std::string& pattern : patterns) {
        std::string searched = pattern;
        ReplaceExtension(searched, ".MAP");
        const PathParts parts = SplitPath(pattern);
        const std::string prefix = BuildPath(parts.drive, parts.dir);
        FileSearch search;
        if (!FindFirst(searched, search, folders)) {
            MapReport report;
            report.pattern = pattern;
            report.status = "not found";
            reports.push_back(report);
            continue;
        }
        do {
            MapReport report;
            report.pattern = pattern;
            report.name = prefix + search.name;
            reports.push_back(report);
        } while (FindNext(search));
        FindEnd(search);
    }

    std::vector<size_t> maps;
    for (size_t at = 0; at < reports.size(); ++at)
        if (reports[at].status.empty())
            maps.push_back(at);
    const unsigned cores = CpuThreadCount();
    const auto workers = static_cast<unsigned>(std::min<size_t>({maps.size(), size_t{cores}, size_t{8}}));
    std::atomic<size_t> next{0};
    const auto work = [&] {
        const ReadBuffer buffer = MakeReadBuffer();
        for (size_t at = next++; at < maps.size(); at = next++)
            CheckMap(reports[maps[at]], workers <= 1 ? cores : std::max(1u, cores / workers), buffer);
    };
    std::vector<std::thread> threads;
    for (unsigned worker = 1; worker < workers; ++worker) {
        // Fewer threads than asked for still check every map: this one takes the rest.
        if (!StartThread(threads, work))
            break;
    }
    work();
    for (std::thread& thread : threads)
        thread.join();

    int status = 0;
    for (const MapReport& report : reports) {
        if (report.status == "unreadable")
            status = 2;
        else if (report.status != "good" && status == 0)
            status = 1;
    }
    return status;
}

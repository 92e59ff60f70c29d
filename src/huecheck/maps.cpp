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
// kPartsFrom on is read in parts on several threads at once and the parts'
// checksums joined.
constexpr size_t kReadChunk = size_t{256} << 10;
constexpr int64_t kPartsFrom = int64_t{64} << 20;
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

// A part of a large map, on a thread of its own with its own open file and buffer.
bool ChecksumPart(const std::string& path, int64_t offset, int64_t length, uint32_t& crc, std::string& reason)
{
    InputFile file;
    return InputOpen(path, file, reason) && ChecksumRange(file, offset, length, MakeReadBuffer(), crc, reason);
}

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

    const unsigned parts = payload >= kPartsFrom ? std::max(1u, partThreads) : 1u;
    std::vector<uint32_t> crcs(parts);
    std::vector<std::string> reasons(parts);
    std::vector<char> good(parts, 0);
    const int64_t partLength = payload / parts;
    const auto run = [&](unsigned part) {
        const int64_t from = part * partLength;
        const int64_t length = part + 1 == parts ? payload - from : partLength;
        // The first part reads through the file already open; the others open their own.
        const bool read = part == 0 ? ChecksumRange(file, from, length, buffer, crcs[part], reasons[part])
                                    : ChecksumPart(path, from, length, crcs[part], reasons[part]);
        good[part] = read ? 1 : 0;
    };
    std::vector<std::thread> threads;
    for (unsigned part = 1; part < parts; ++part) {
        // Where the system gives no more threads, the parts left run here.
        if (!StartThread(threads, [&run, part] { run(part); }))
            run(part);
    }
    run(0);
    for (std::thread& thread : threads)
        thread.join();
    uint32_t crc = 0;
    for (unsigned part = 0; part < parts; ++part) {
        if (!good[part]) {
            report.status = "unreadable";
            report.reason = reasons[part];
            return;
        }
        const int64_t length = part + 1 == parts ? payload - part * partLength : partLength;
        crc = part == 0 ? crcs[0] : Crc32Combine(crc, crcs[part], length);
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

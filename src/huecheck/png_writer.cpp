#include "huecheck/png_writer.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "reseal/crc32.h"

namespace {

// Bytes held in memory before the rest goes to a temporary file: a small
// picture never touches the disk twice, a large one costs no memory.
constexpr size_t kHeldInMemory = size_t{2} << 20;
constexpr size_t kDeflateOut = size_t{256} << 10;  // one IDAT chunk at most
constexpr size_t kRowBatch = size_t{256} << 10;  // filtered rows deflated at once

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

struct PngState {
    z_stream zlib{};
    bool deflating = false;
    int64_t width = 0, height = 0, rowBytes = 0, rowsGiven = 0;
    std::vector<uint8_t> held;                     // the file's first bytes
    std::unique_ptr<std::FILE, FileCloser> spill;  // the rest, once held is full
    int64_t size = 0;                              // all bytes so far
    std::vector<uint8_t> batch;                    // filter byte and row, row after row
    std::vector<uint8_t> out;                      // deflate's output for one IDAT
    size_t outUsed = 0;
    std::string failure;                           // the first failure; later calls fail with it

    ~PngState()
    {
        if (deflating)
            deflateEnd(&zlib);
    }
};

PngWriter::PngWriter() = default;
PngWriter::~PngWriter() = default;

namespace {

bool Keep(PngState& state, std::span<const uint8_t> bytes)
{
    size_t inMemory = 0;
    if (!state.spill) {
        inMemory = std::min(bytes.size(), kHeldInMemory - state.held.size());
        state.held.insert(state.held.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(inMemory));
    }
    if (inMemory < bytes.size()) {
        if (!state.spill) {
            state.spill.reset(std::tmpfile());
            if (!state.spill) {
                state.failure = "cannot make a temporary file for the picture";
                return false;
            }
        }
        const size_t rest = bytes.size() - inMemory;
        if (std::fwrite(bytes.data() + inMemory, 1, rest, state.spill.get()) != rest) {
            state.failure = "cannot write the picture's temporary file (is the disk full?)";
            return false;
        }
    }
    state.size += static_cast<int64_t>(bytes.size());
    return true;
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

bool Chunk(PngState& state, const char (&type)[5], std::span<const uint8_t> data)
{
    std::vector<uint8_t> head;
    PutU32(head, static_cast<uint32_t>(data.size()));
    head.insert(head.end(), type, type + 4);
    const auto typeBytes = std::span<const uint8_t>(head).subspan(4);
    const uint32_t crc = Crc32Extend(Crc32Extend(0, typeBytes), data);
    std::vector<uint8_t> tail;
    PutU32(tail, crc);
    return Keep(state, head) && Keep(state, data) && Keep(state, tail);
}

// Runs deflate over the batch (or finishes the stream); the output fills
// one buffer across calls, and each full buffer becomes one IDAT chunk.
bool Deflate(PngState& state, int flush)
{
    state.zlib.next_in = state.batch.data();
    state.zlib.avail_in = static_cast<uInt>(state.batch.size());
    for (;;) {
        state.zlib.next_out = state.out.data() + state.outUsed;
        state.zlib.avail_out = static_cast<uInt>(state.out.size() - state.outUsed);
        const int result = deflate(&state.zlib, flush);
        if (result == Z_STREAM_ERROR) {
            state.failure = "the compressor failed";
            return false;
        }
        state.outUsed = state.out.size() - state.zlib.avail_out;
        const bool done = flush == Z_FINISH ? result == Z_STREAM_END : state.zlib.avail_in == 0 && state.zlib.avail_out > 0;
        if (state.outUsed == state.out.size() || (done && flush == Z_FINISH && state.outUsed > 0)) {
            if (!Chunk(state, "IDAT", std::span<const uint8_t>(state.out.data(), state.outUsed)))
                return false;
            state.outUsed = 0;
        }
        if (done)
            break;
    }
    state.batch.clear();
    return true;
}

}  // namespace

bool PngBegin(PngWriter& png, int32_t width, int32_t height, PngColour colour, std::span<const uint8_t> palette,
              const std::vector<PngText>& texts, std::string& reason)
{
    png.state = std::make_unique<PngState>();
    PngState& state = *png.state;
    if (width < 1 || height < 1 || (colour == PngColour::Indexed && palette.size() != 768)) {
        reason = "a picture needs at least one pixel (and an indexed one a palette)";
        return false;
    }
    state.width = width;
    state.height = height;
    state.rowBytes = int64_t{width} * (colour == PngColour::Rgb ? 3 : 1);
    state.out.resize(kDeflateOut);
    state.batch.reserve(kRowBatch + static_cast<size_t>(state.rowBytes) + 1);
    // Level 1: the tables repeat row after row, which the fastest level already finds.
    if (deflateInit2(&state.zlib, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        reason = "the compressor cannot start (out of memory?)";
        return false;
    }
    state.deflating = true;

    static constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutU32(header, static_cast<uint32_t>(width));
    PutU32(header, static_cast<uint32_t>(height));
    header.push_back(8);                                     // bits per sample
    header.push_back(colour == PngColour::Rgb ? 2 : 3);      // colour type
    header.insert(header.end(), {0, 0, 0});                  // deflate, adaptive filters, no interlace
    bool good = Keep(state, kSignature) && Chunk(state, "IHDR", header);
    if (good && colour == PngColour::Indexed)
        good = Chunk(state, "PLTE", palette);
    for (const PngText& text : texts) {
        if (!good)
            break;
        std::vector<uint8_t> data(text.keyword.begin(), text.keyword.end());
        data.push_back(0);
        data.insert(data.end(), text.text.begin(), text.text.end());
        good = Chunk(state, "tEXt", data);
    }
    if (!good)
        reason = state.failure;
    return good;
}

bool PngRows(PngWriter& png, std::span<const uint8_t> rows, std::string& reason)
{
    PngState& state = *png.state;
    if (!state.failure.empty()) {
        reason = state.failure;
        return false;
    }
    const auto rowBytes = static_cast<size_t>(state.rowBytes);
    for (size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) {
        if (state.rowsGiven == state.height) {
            state.failure = reason = "more rows than the picture's height";
            return false;
        }
        state.batch.push_back(0);  // filter type none
        state.batch.insert(state.batch.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
                           rows.begin() + static_cast<std::ptrdiff_t>(at + rowBytes));
        ++state.rowsGiven;
        if (state.batch.size() >= kRowBatch && !Deflate(state, Z_NO_FLUSH)) {
            reason = state.failure;
            return false;
        }
    }
    return true;
}

bool PngFinish(PngWriter& png, std::string_view path, std::string& reason)
{
    PngState& state = *png.state;
    if (state.failure.empty() && state.rowsGiven != state.height)
        state.failure = "fewer rows than the picture's height";
    if (!state.failure.empty() || !Deflate(state, Z_FINISH) || !Chunk(state, "IEND", {})) {
        reason = state.failure;
        return false;
    }
    SaveStream save;
    if (!SaveBegin(path, state.size, save, reason) || !SaveWrite(save, state.held, reason))
        return false;
    if (state.spill) {
        std::rewind(state.spill.get());
        std::vector<uint8_t> piece(kDeflateOut);
        for (;;) {
            const size_t got = std::fread(piece.data(), 1, piece.size(), state.spill.get());
            if (got == 0)
                break;
            if (!SaveWrite(save, std::span<const uint8_t>(piece.data(), got), reason))
                return false;
        }
        if (std::ferror(state.spill.get())) {
            reason = "cannot read back the picture's temporary file";
            SaveAbort(save);
            return false;
        }
    }
    return SaveCommit(save, reason);
}

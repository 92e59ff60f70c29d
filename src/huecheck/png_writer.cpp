/*
 * Writes a PNG piece by piece and touches the destination only once the whole picture is ready.
 * PngBegin stores the signature and the header chunks, PngRows gathers rows into batches that
 * Deflate compresses into IDAT chunks, and PngFinish ends the stream and copies everything to the
 * save. Every byte passes through Keep, which fills memory first, then a temporary file, and
 * counts the size that SaveBegin needs. The calls must come in that order, with exactly height
 * rows in between.
 */
#include "huecheck/png_writer.h"
#include "huecheck/test_hooks.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/save.h"
#include "reseal/crc32.h"

namespace {

// Bytes held in memory before the rest goes to a temporary file: a small
// picture never touches the disk twice, a large one costs no memory.
constexpr size_t kHeldInMemory = size_t{2} << 20;
constexpr size_t kDeflateOut = size_t{256} << 10;  // one IDAT chunk at most
constexpr size_t kRowBatch = size_t{256} << 10;  // filtered rows deflated at once

// Closing a stream made by tmpfile also deletes its file, so ~Spill has only the named file to
// remove.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Where the bytes past those held in memory wait: an unnamed temporary file
// (gone with the process, however it ends), or where the system makes none
// where the C library looks (the Windows run-time's is in the drive's root,
// which a user may not write), a named one in the temporary folder,
// removed once the picture is saved or abandoned.
struct Spill {
    std::unique_ptr<std::FILE, FileCloser> unnamed;
    std::fstream named;
    std::filesystem::path namedPath;
    bool open = false;

    ~Spill()
    {
        // Closed before the removal, since Windows does not delete a file that is still open this
        // way.
        if (named.is_open()) {
            named.close();
            std::error_code ignored;
            std::filesystem::remove(namedPath, ignored);
        }
    }
};

bool SpillOpen(Spill& spill)
{
    if (pngSpillUnnamed)
        spill.unnamed.reset(std::tmpfile());
    if (!spill.unnamed) {
        std::error_code error;
        const auto folder = std::filesystem::temp_directory_path(error);
        if (error)
            return false;
        std::random_device random;
        // A name already taken is skipped, because opening with trunc would empty that file; after
        // 100 tries without an open file the spill fails.
        for (int attempt = 0; attempt < 100 && !spill.named.is_open(); ++attempt) {
            spill.namedPath = folder / ("huecheck-" + std::to_string(random()) + std::to_string(random()) + ".tmp");
            if (std::filesystem::exists(spill.namedPath, error))
                continue;
            spill.named.open(spill.namedPath, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        }
        if (!spill.named.is_open())
            return false;
    }
    spill.open = true;
    return true;
}

bool SpillWrite(Spill& spill, const uint8_t* bytes, size_t count)
{
    if (spill.unnamed)
        return std::fwrite(bytes, 1, count, spill.unnamed.get()) == count;
    spill.named.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    return static_cast<bool>(spill.named);
}

// Goes back to the start between writing and reading: both kinds of stream need a reposition
// before they change from output to input.
bool SpillRewind(Spill& spill)
{
    if (spill.unnamed) {
        std::rewind(spill.unnamed.get());
        return true;
    }
    spill.named.flush();
    spill.named.seekg(0);
    return static_cast<bool>(spill.named);
}

// The next bytes read back; 0 at the end, -1 on a failure.
int64_t SpillRead(Spill& spill, std::span<uint8_t> buffer)
{
    if (spill.unnamed) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), spill.unnamed.get());
        // Bytes that did arrive are returned even when fewer than asked for; only an empty read is
        // looked at for an error.
        return got == 0 && std::ferror(spill.unnamed.get()) ? -1 : static_cast<int64_t>(got);
    }
    spill.named.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    const int64_t got = spill.named.gcount();
    return got == 0 && spill.named.bad() ? -1 : got;
}

}  // namespace

// When false, SpillOpen skips tmpfile and goes straight to the named file, so that path can be run
// on systems where tmpfile works.
bool pngSpillUnnamed = true;

// The picture so far is held followed by spill, in that order; compressed bytes still in out and
// rows still in batch belong to neither yet.
struct PngState {
    z_stream zlib{};
    // Set only after deflateInit2 succeeded, so that the destructor ends no stream that was never
    // started.
    bool deflating = false;
    int64_t width = 0, height = 0, rowBytes = 0, rowsGiven = 0;
    std::vector<uint8_t> held;                     // the file's first bytes
    Spill spill;                                   // the rest, once held is full
    int64_t size = 0;                              // all bytes so far
    std::vector<uint8_t> batch;                    // filter byte and row, row after row
    std::vector<uint8_t> out;                      // deflate's output for one IDAT
    // Bytes of out waiting for a chunk. It is below out.size() whenever deflate is called, so
    // there is always room for output.
    size_t outUsed = 0;
    std::string failure;                           // the first failure; later calls fail with it

    ~PngState()
    {
        if (deflating)
            deflateEnd(&zlib);
    }
};

// Defined below PngState, whose complete type is needed to destroy the state a writer owns.
PngWriter::PngWriter() = default;
PngWriter::~PngWriter() = default;

namespace {

// Appends bytes to the picture, splitting them where memory ends: with 10 bytes of room left, a
// piece of 100 puts 10 in held and 90 in the spill. Once the spill is open nothing more goes to
// held, or the order of the bytes would be lost.
bool Keep(PngState& state, std::span<const uint8_t> bytes)
{
    size_t inMemory = 0;
    if (!state.spill.open) {
        inMemory = std::min(bytes.size(), kHeldInMemory - state.held.size());
        state.held.insert(state.held.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(inMemory));
    }
    if (inMemory < bytes.size()) {
        if (!state.spill.open && !SpillOpen(state.spill)) {
            state.failure = "cannot make a temporary file for the picture";
            return false;
        }
        const size_t rest = bytes.size() - inMemory;
        if (!SpillWrite(state.spill, bytes.data() + inMemory, rest)) {
            state.failure = "cannot write the picture's temporary file (is the disk full?)";
            return false;
        }
    }
    state.size += static_cast<int64_t>(bytes.size());
    return true;
}

// Most significant byte first, as PNG stores its numbers: 256 becomes 0, 0, 1, 0.
void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// Stores one chunk: the data's length, the four letters of the type without their terminating
// zero, the data, then the checksum. The checksum covers type and data but not the length, hence
// the subspan that skips the first four bytes. Empty data is valid, as for IEND.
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
        // Z_BUF_ERROR is let through: it only means that this call could make no progress, which
        // happens when the previous one used up the input and filled the buffer exactly.
        if (result == Z_STREAM_ERROR) {
            state.failure = "the compressor failed";
            return false;
        }
        state.outUsed = state.out.size() - state.zlib.avail_out;
        // Without Z_FINISH, input used up is not enough: a full output buffer may mean that
        // deflate holds more, so the loop runs again with an emptied one. With Z_FINISH only
        // Z_STREAM_END counts.
        const bool done = flush == Z_FINISH ? result == Z_STREAM_END : state.zlib.avail_in == 0 && state.zlib.avail_out > 0;
        // A partly filled buffer becomes a chunk only at the end of the stream; otherwise it waits
        // for the next batch, which keeps the IDAT chunks large.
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
    // Computed in 64 bits, as three times a large width does not fit an int32_t.
    state.rowBytes = int64_t{width} * (colour == PngColour::Rgb ? 3 : 1);
    state.out.resize(kDeflateOut);
    // A batch is compressed once it reaches kRowBatch, so it exceeds that by less than one row
    // with its filter byte. At 256 indexed pixels a row takes 257 bytes: 1020 rows make 262140,
    // just under 262144, and the 1021st sets off Deflate.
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
    // IHDR must be the first chunk and PLTE must precede the image data; no IDAT can exist yet,
    // since Deflate runs only from PngRows and PngFinish.
    bool good = Keep(state, kSignature) && Chunk(state, "IHDR", header);
    if (good && colour == PngColour::Indexed)
        good = Chunk(state, "PLTE", palette);
    for (const PngText& text : texts) {
        if (!good)
            break;
        // A tEXt chunk is the keyword, a zero byte and the text, which has no terminator because
        // the chunk's length ends it.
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
    // Callers pass whole rows: a remainder shorter than rowBytes is not carried over to the next
    // call.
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
    // Checked before the last Deflate, so that a picture whose header promises more rows than it
    // holds is never saved.
    if (state.failure.empty() && state.rowsGiven != state.height)
        state.failure = "fewer rows than the picture's height";
    if (!state.failure.empty() || !Deflate(state, Z_FINISH) || !Chunk(state, "IEND", {})) {
        reason = state.failure;
        return false;
    }
    SaveStream save;
    // The size is final only now that IEND is stored. Memory goes first because it holds the
    // beginning of the file.
    if (!SaveBegin(path, state.size, save, reason) || !SaveWrite(save, state.held, reason))
        return false;
    if (state.spill.open) {
        std::vector<uint8_t> piece(kDeflateOut);
        // The 0 only lets the loop start; a failed rewind gives -1, which skips the loop and ends
        // in the same error as a failed read.
        int64_t got = SpillRewind(state.spill) ? 0 : -1;
        while (got >= 0 && (got = SpillRead(state.spill, piece)) > 0)
            if (!SaveWrite(save, std::span<const uint8_t>(piece.data(), static_cast<size_t>(got)), reason))
                return false;
        if (got < 0) {
            reason = "cannot read back the picture's temporary file";
            SaveAbort(save);
            return false;
        }
    }
    return SaveCommit(save, reason);
}

/*
 * Finds a folder's tables, checks their sizes and loads the two inputs. ScanTables opens each
 * table that exists just to learn its size, then lets CheckTableSizes judge all the sizes
 * together. The set keeps sizes and not open files, so a reader opens a table again and goes
 * through ReadExactly, which notices a file that has shrunk since.
 */
#include "huecheck/table_set.h"

#include <string>

std::string InFolder(std::string_view folder)
{
    return folder.empty() || folder == "." ? std::string("in the current folder") : "in " + std::string(folder);
}

std::string TablePath(const TableSet& set, int table)
{
    return JoinPath(set.folder, kTableNames[static_cast<size_t>(table)]);
}

// Missing tables are skipped, and levels stays 0 when no shade table is there. After a failure
// levels may already hold the rows of the first shade table, so it counts only when the result is
// true.
bool CheckTableSizes(const std::array<int64_t, kTableCount>& sizes, int32_t& levels, std::string& error)
{
    levels = 0;
    if (sizes[0] != kAbsent && sizes[0] != kTranslucencySize) {
        error = std::string(kTableNames[0]) + " is " + std::to_string(sizes[0]) + " bytes, not 65536";
        return false;
    }
    // The first shade table present sets the size that the later ones must match.
    int first = -1;
    for (int table = 1; table < kTableCount; ++table) {
        const int64_t size = sizes[static_cast<size_t>(table)];
        if (size == kAbsent)
            continue;
        const std::string name = kTableNames[static_cast<size_t>(table)];
        // Zero needs its own test, since 0 % 256 is 0 as well.
        if (size == 0 || size % 256 != 0) {
            error = name + " is " + std::to_string(size) + " bytes, not a non-zero multiple of 256";
            return false;
        }
        // Checked before the cast below: 8,388,607 rows are 2,147,483,392 bytes, the last multiple
        // of 256 that fits a signed 32-bit size.
        if (size / 256 > kMaxLevels) {
            error = name + " is " + std::to_string(size) + " bytes, more than 8388607 rows of 256";
            return false;
        }
        if (first < 0) {
            first = table;
            levels = static_cast<int32_t>(size / 256);
        } else if (size != sizes[static_cast<size_t>(first)]) {
            error = name + " is " + std::to_string(size) + " bytes but " + kTableNames[static_cast<size_t>(first)] +
                    " " + std::to_string(sizes[static_cast<size_t>(first)]) +
                    ": the shade tables differ in size";
            return false;
        }
    }
    return true;
}

bool ScanTables(std::string_view folder, TableSet& set, std::string& error)
{
    set.folder = std::string(folder);
    for (int table = 0; table < kTableCount; ++table) {
        const std::string path = TablePath(set, table);
        auto& size = set.sizes[static_cast<size_t>(table)];
        // Set before the lookup, so a set that is used again does not keep an old size for a table
        // now gone.
        size = kAbsent;
        if (!InputExists(path))
            continue;
        InputFile file;
        std::string reason;
        if (!InputOpen(path, file, reason)) {
            error = "cannot read " + std::string(kTableNames[static_cast<size_t>(table)]) + " " +
                    InFolder(folder) + ": " + reason;
            return false;
        }
        size = file.size;
    }
    if (!CheckTableSizes(set.sizes, set.levels, error)) {
        error += " (" + InFolder(folder) + ")";
        return false;
    }
    return true;
}

namespace {

// The length of bytes is the size needed: a longer file is accepted and its tail ignored. what
// ends the message for a file that is too short.
bool LoadInput(std::string_view folder, const char* name, std::span<uint8_t> bytes, const char* what,
               std::string& error)
{
    InputFile file;
    std::string reason;
    const std::string path = JoinPath(folder, name);
    if (!InputOpen(path, file, reason)) {
        error = "cannot read " + std::string(name) + " " + InFolder(folder) + ": " + reason;
        return false;
    }
    // Tested before reading, so a file that was short from the start is reported with its size and
    // not as one that shrank.
    if (file.size < static_cast<int64_t>(bytes.size())) {
        error = std::string(name) + " " + InFolder(folder) + " is " + std::to_string(file.size) +
                " bytes, shorter than the " + std::to_string(bytes.size()) + " of " + what;
        return false;
    }
    if (!ReadExactly(file, 0, bytes, error))
        return false;
    return true;
}

}  // namespace

bool LoadPalette(std::string_view folder, std::array<uint8_t, 768>& palette, std::string& error)
{
    return LoadInput(folder, "gloam.pal", palette, "a palette (256 colours of 3 bytes)", error);
}

bool LoadGamma(std::string_view folder, std::array<uint8_t, 4096>& gamma, std::string& error)
{
    return LoadInput(folder, "gamma.dat", gamma, "16 gamma curves of 256 bytes", error);
}

bool ReadExactly(InputFile& file, int64_t offset, std::span<uint8_t> buffer, std::string& error)
{
    std::string reason;
    const int64_t count = InputRead(file, offset, buffer, reason);
    if (count < 0) {
        error = "cannot read " + file.path + ": " + reason;
        return false;
    }
    // A short count is not a read error for InputRead, so it has to be caught here, or the rest of
    // buffer would pass for file data.
    if (count != static_cast<int64_t>(buffer.size())) {
        error = "cannot read " + file.path + ": it became shorter while it was read";
        return false;
    }
    return true;
}

// huecheck: the tables of a folder as pictures, the tables checked against
// what huemill builds from that folder's inputs, map checksums checked, and
// two folders of tables compared. Only `picture` and `diff -o` write files.
// Each command returns the exit status: 0 when everything checked holds, 1
// when a check finds a difference or a bad map, 2 for input and output
// errors (with the message, naming the file and the cause, in error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kShownDifferences = 5;  // entries named per differing table

struct EntryDifference {
    int64_t position = 0;  // byte offset: row position / 256, colour position % 256
    uint8_t first = 0;     // the file's value (tables), or folder A's (diff)
    uint8_t second = 0;    // the built value (tables), or folder B's (diff)
};

struct TableReport {
    std::string name;
    // tables: "as built", "differs", "no match", "missing";
    // diff: "identical", "differs", "sizes differ", "only in A", "only in B", "in neither".
    std::string status;
    std::vector<int32_t> translucencies;  // tables, trans.tlu: the values that build it (or the one given)
    int32_t levels = 0;                   // tables, shade tables: nPalLookups
    int64_t sizeA = -1, sizeB = -1;       // diff: the sizes in bytes, -1 when missing
    int64_t entries = 0;                  // entries compared
    int64_t differing = 0;
    std::vector<EntryDifference> shown;   // the first few differences
};

bool ReportHolds(const TableReport& report);

// Checks the eight tables of folder against what huemill builds from its
// gloam.pal and gamma.dat: nPalLookups from the shade tables' size, and
// nTranslucency as given or searched from 0 to 256.
int CheckTables(std::string_view folder, std::optional<int32_t> translucency, std::vector<TableReport>& reports,
                std::string& error);

// Compares the eight tables of two folders; with a picture path, saves a
// sheet of each differing table with the changed entries marked.
int DiffFolders(std::string_view folderA, std::string_view folderB, std::string_view picture,
                std::vector<TableReport>& reports, bool& pictureWritten, std::string& error);

struct MapReport {
    std::string pattern;  // as typed
    std::string name;     // the map as listed (the pattern's folder as typed, the name as found); "" when not found
    // "good", "wrong", "not found", "bad" (not a map: too short), "unreadable"
    std::string status;
    uint32_t stored = 0, computed = 0;
    int64_t size = 0;
    std::string reason;  // for "bad" and "unreadable"
};

// Lists the maps of each pattern as reseal does and checks each trailer,
// reading only. Reports come in list order.
int CheckMaps(const std::vector<std::string>& patterns, std::vector<MapReport>& reports);

// Saves the sheet of folder's palette and tables (shade tables at most
// `height` rows, sampled evenly beyond) at sheetPath; with each, also one
// indexed picture per table in eachFolder. The saved paths in written.
int WritePictures(std::string_view folder, std::string_view sheetPath, bool each, std::string_view eachFolder,
                  int32_t height, std::vector<std::string>& written, std::string& error);

// The program: the command line, the command, its report on standard output.
int HuecheckMain(int argc, char** argv);

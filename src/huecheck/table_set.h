// The eight tables of a folder as huemill writes them (trans.tlu, then the
// seven shade tables in the effect table's order) and its two inputs:
// which exist, their sizes checked against each other, read in pieces.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "huecheck/input_file.h"

constexpr int kTableCount = 8;  // trans.tlu and seven shade tables
constexpr std::array<const char*, kTableCount> kTableNames = {
    "trans.tlu", "NORMAL.plu", "INVERSE.plu", "BEAST.plu", "WATER.plu", "SCOPE.plu", "GRAY.plu", "GRAYISH.plu"};
constexpr int64_t kTranslucencySize = 65536;
constexpr int32_t kMaxLevels = 8'388'607;  // a shade table's size still fits in 32 bits
constexpr int64_t kAbsent = -1;             // the size of a table that is not there

struct TableSet {
    std::string folder;                       // as given; "" is the current folder
    std::array<int64_t, kTableCount> sizes{};  // kAbsent for a missing table
    int32_t levels = 0;                        // the shade tables' rows; 0 when none is there
};

// "trans.tlu" for 0, "NORMAL.plu" for 1, ...
std::string TablePath(const TableSet& set, int table);

// The sizes a folder's tables may have: trans.tlu exactly 65,536 bytes; the
// shade tables all of one size, a non-zero multiple of 256 of at most
// 8,388,607 rows. Sets levels; false with a message naming the file and
// the cause ("GRAY.plu is 100 bytes, not a multiple of 256").
bool CheckTableSizes(const std::array<int64_t, kTableCount>& sizes, int32_t& levels, std::string& error);

// Looks up the eight names in folder and checks their sizes. A name that
// exists but cannot be opened for reading is an error, as is a bad size;
// the message names the file, its folder and the cause.
bool ScanTables(std::string_view folder, TableSet& set, std::string& error);

// gloam.pal (at least 768 bytes; the first 768 count) and gamma.dat (at
// least 4,096) of a folder; false with a message naming the file and cause.
bool LoadPalette(std::string_view folder, std::array<uint8_t, 768>& palette, std::string& error);
bool LoadGamma(std::string_view folder, std::array<uint8_t, 4096>& gamma, std::string& error);

// Reads exactly buffer.size() bytes at offset; a file that has become
// shorter since it was looked at fails with a message naming it.
bool ReadExactly(InputFile& file, int64_t offset, std::span<uint8_t> buffer, std::string& error);

// "in the current folder" or "in FOLDER", for messages.
std::string InFolder(std::string_view folder);

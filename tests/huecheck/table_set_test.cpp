// The sizes a folder's tables may have, and the messages for the others.
#include <gtest/gtest.h>

#include "huecheck/table_set.h"
#include "support/case_name.h"

namespace {

// One row of the table: the sizes go to CheckTableSizes, and its verdict is compared with good,
// then either the level count or the error text.
struct SizeCase {
    const char* what;
    // Slot 0 is trans.tlu, which must be 65536 bytes; the other slots are shade tables of 256
    // bytes a level.
    std::array<int64_t, kTableCount> sizes;
    bool good;
    // Shade size over 256, so 16384 gives 64; 0 without shade tables. Ignored when good is false.
    int32_t levels;
    const char* message;  // the start of the error
};

// Differs from 0, which is an empty file and refused.
constexpr int64_t A = kAbsent;

class TableSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TableSizes, AreCheckedAgainstEachOther)
{
    const SizeCase& c = GetParam();
    // No case expects -1, so a success that leaves levels unset fails, even where 0 is expected.
    int32_t levels = -1;
    std::string error;
    EXPECT_EQ(CheckTableSizes(c.sizes, levels, error), c.good);
    if (c.good) {
        EXPECT_EQ(levels, c.levels);
    } else {
        // Searching back from position 0 can match only at the start.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableSizes,
    ::testing::Values(
        SizeCase{"none", {A, A, A, A, A, A, A, A}, true, 0, ""},
        SizeCase{"all", {65536, 16384, 16384, 16384, 16384, 16384, 16384, 16384}, true, 64, ""},
        SizeCase{"one row", {A, 256, A, A, A, A, A, 256}, true, 1, ""},
        SizeCase{"most rows", {A, A, A, int64_t{8'388'607} * 256, A, A, A, A}, true, 8'388'607, ""},
        SizeCase{"trans short", {65535, A, A, A, A, A, A, A}, false, 0, "trans.tlu is 65535 bytes, not 65536"},
        SizeCase{"trans long", {65537, 256, A, A, A, A, A, A}, false, 0, "trans.tlu is 65537 bytes"},
        SizeCase{"trans empty", {0, A, A, A, A, A, A, A}, false, 0, "trans.tlu is 0 bytes"},
        SizeCase{"shade empty", {A, A, 0, A, A, A, A, A}, false, 0, "INVERSE.plu is 0 bytes"},
        SizeCase{"shade ragged", {A, A, A, A, A, 300, A, A}, false, 0, "SCOPE.plu is 300 bytes, not a non-zero multiple"},
        SizeCase{"too many rows", {A, int64_t{8'388'608} * 256, A, A, A, A, A, A}, false, 0, "NORMAL.plu is 2147483648 bytes, more"},
        SizeCase{"sizes differ", {65536, 16384, 16384, 16384, 16384, 16384, 8192, 16384}, false, 0,
                 "GRAY.plu is 8192 bytes but NORMAL.plu 16384"}),
    CaseName());

}  // namespace

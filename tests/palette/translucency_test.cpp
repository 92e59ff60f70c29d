/*
 * Checks the 256 by 256 table from BuildTranslucencyTable against blends worked out in 64 bits and
 * searched with ReferenceNearest. The builder takes its palette and engine from the globals
 * Palette and tableEngine, so a test sets both before it calls Build. TranslucencyTest repeats
 * small cases for each engine, while TranslucencyExactness takes one palette at a time and
 * compares the engines over many translucencies. The progress recorder is shared too and is reset
 * before each build.
 */
#include <climits>
#include <memory>

#include "palette_test_support.h"

namespace {

using Table = std::array<uint8_t, 65536>;

// floor((256 - w) * a + w * b) / 256) in 64 bits.
int32_t ReferenceBlend(int64_t w, int64_t a, int64_t b)
{
    // In 64 bits even w = INT32_MIN times 255 fits, and the quotient still fits the int32_t
    // returned.
    const int64_t sum = (256 - w) * a + w * b;
    // Division in C++ rounds toward zero, so a negative sum is negated, rounded up and negated
    // back. With w = 300, a = 255 and b = 0 the sum is -11220: (11220 + 255) / 256 is 44, giving
    // -44 where plain division gives -43.
    return static_cast<int32_t>(sum >= 0 ? sum / 256 : -((-sum + 255) / 256));
}

// Row i is the colour weighted 256 - w, column j the one weighted w; swapping them transposes the
// table.
std::unique_ptr<Table> ReferenceTable(const PaletteBytes& palette, int32_t w)
{
    auto table = std::make_unique<Table>();
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            (*table)[256 * i + j] = ReferenceNearest(palette, ReferenceBlend(w, palette[3 * i], palette[3 * j]),
                                                     ReferenceBlend(w, palette[3 * i + 1], palette[3 * j + 1]),
                                                     ReferenceBlend(w, palette[3 * i + 2], palette[3 * j + 2]));
    return table;
}

std::unique_ptr<Table> Build(int32_t w)
{
    auto table = std::make_unique<Table>();
    // An entry the build never writes keeps 238 rather than a 0 that could pass for black.
    table->fill(0xEE);
    ResetProgress();
    BuildTranslucencyTable(*table, w);
    return table;
}

// The parameter is the engine. The member saved is constructed before SetUp changes the globals.
class TranslucencyTest : public ::testing::TestWithParam<EngineCase> {
protected:
    ScopedTableState saved;
    void SetUp() override
    {
        Palette = ExamplePalette();
        tableEngine = GetParam().engine;
    }
};

TEST_P(TranslucencyTest, ExampleEntries)
{
    auto at = [](const Table& table, int i, int j) { return table[256 * i + j]; };
    // White over black keeps 160 of 256 parts, 160 * 255 / 256 = 159; black over white gets 96
    // parts, 95. The two orders differ, though both land on entry 5 here.
    const auto w96 = Build(96);
    EXPECT_EQ(at(*w96, 1, 0), 5);  // (159, 159, 159)
    EXPECT_EQ(at(*w96, 0, 1), 5);  // (95, 95, 95)
    EXPECT_EQ(at(*w96, 6, 7), 6);  // (44, 56, 60)

    const auto w0 = Build(0);
    const auto w256 = Build(256);
    EXPECT_EQ(at(*w0, 2, 4), 2);
    EXPECT_EQ(at(*w256, 2, 4), 4);
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j) {
            // Compared with a search, not with i itself: a colour that occurs twice in the palette
            // is found under one index only.
            ASSERT_EQ(at(*w0, i, j), ReferenceNearest(Palette, Palette[3 * i], Palette[3 * i + 1], Palette[3 * i + 2]));
            ASSERT_EQ(at(*w256, i, j), ReferenceNearest(Palette, Palette[3 * j], Palette[3 * j + 1], Palette[3 * j + 2]));
        }

    // Equal weights make the blend the same in either order, so the table must be symmetric.
    const auto w128 = Build(128);
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            ASSERT_EQ(at(*w128, i, j), at(*w128, j, i)) << i << "," << j;

    // (1, 0) blends to -44 (not -43) and is black; (0, 1) to 298, white.
    const auto w300 = Build(300);
    EXPECT_EQ(at(*w300, 1, 0), 0);
    EXPECT_EQ(at(*w300, 0, 1), 1);
}

// Blending a colour with itself gives (256 - w + w) * a / 256 = a for any w, so an intermediate
// overflow at the extreme values shows up here. Index 257 * i is row i, column i.
TEST_P(TranslucencyTest, DiagonalIgnoresTranslucency)
{
    Palette = RandomPalette(21);
    for (int32_t w : {0, 96, -5, 300, 14027, INT32_MIN, INT32_MAX}) {
        const auto table = Build(w);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ((*table)[257 * i], ReferenceNearest(Palette, Palette[3 * i], Palette[3 * i + 1], Palette[3 * i + 2]))
                << "w " << w << " entry " << i;
    }
}

// The meter sees 0 .. 256 from this thread, and by the last call every
// byte is in place.
TEST_P(TranslucencyTest, ProgressCoversEveryRow)
{
    Palette = RandomPalette(8);
    const auto expected = ReferenceTable(Palette, 96);
    Table table;
    table.fill(0xEE);
    ResetProgress();
    bool completeAtLastCall = false;
    // The comparison has to run inside the call: one made after the build returns could not tell
    // whether the last row was written before or after the meter reported it.
    progressRecorder.onCall = [&](int32_t done, int32_t total) {
        if (done == total)
            completeAtLastCall = table == *expected;
    };
    BuildTranslucencyTable(table, 96);
    ExpectFullProgress(256);
    EXPECT_TRUE(completeAtLastCall);
    EXPECT_EQ(table, *expected);
}

TEST_P(TranslucencyTest, StopsWhenTheMeterSaysSo)
{
    ResetProgress();
    progressRecorder.answerFalseAt = 3;
    Table table;
    BuildTranslucencyTable(table, 96);
    // Calls with done at 0, 1, 2 and 3 make four; a fifth would mean the build went on after being
    // told to stop.
    ASSERT_EQ(progressRecorder.calls.size(), 4u);
    EXPECT_EQ(progressRecorder.calls.back().done, 3);
}

INSTANTIATE_TEST_SUITE_P(AllEngines, TranslucencyTest, ::testing::ValuesIn(AllEngines()),
                         [](const auto& instance) { return instance.param.name; });

struct PaletteCase {
    std::string name;
    PaletteBytes palette;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the whole object.
void PrintTo(const PaletteCase& palette, std::ostream* out) { *out << palette.name; }

class TranslucencyExactness : public ::testing::TestWithParam<PaletteCase> {
protected:
    ScopedTableState saved;
};

// Every engine against an independent 64-bit reference, including the
// translucencies whose distances no longer fit 32 bits. The engines that
// call NearestColor for each entry run on the first palette only.
TEST_P(TranslucencyExactness, EveryEngineMatchesTheReference)
{
    Palette = GetParam().palette;
    // This depends on the case's name in the list below: renaming it would silently drop the
    // scalar engines from the test.
    const bool everyEngine = GetParam().name == "random";
    // Weights outside 0 to 256 push blends out of the 0 to 255 range: w = -5 turns 255 over 0 into
    // 259.
    const int32_t translucencies[] = {0,      96,     128,   256,   300,   -5,    -1400, 1401,
                                      -13771, 13771, -14027, 14027, 99999, INT32_MIN, INT32_MAX};
    for (int32_t w : translucencies) {
        // Computed once per translucency and shared by the engines, since it costs 65536 reference
        // searches.
        const auto expected = ReferenceTable(Palette, w);
        for (const EngineCase& engine : AllEngines()) {
            if (!everyEngine && engine.engine.path == SearchPath::Scalar)
                continue;
            tableEngine = engine.engine;
            const auto table = Build(w);
            ASSERT_EQ(*table, *expected) << "w " << w << ", " << engine.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, TranslucencyExactness,
                         ::testing::Values(PaletteCase{"random", RandomPalette(31)},
                                           PaletteCase{"duplicates", DuplicatePalette(32, 6)},
                                           PaletteCase{"grid", GridPalette()},
                                           PaletteCase{"one_colour", OneColorPalette(30, 140, 250)}),
                         [](const auto& instance) { return instance.param.name; });

}  // namespace

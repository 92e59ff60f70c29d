#include <algorithm>
#include <climits>
#include <iterator>
#include <thread>
#include <vector>

#include "palette/color_match.h"
#include "palette_test_support.h"

namespace {

class ColorMatchTest : public ::testing::TestWithParam<SearchPath> {
protected:
    ScopedTableState saved;
    void SetUp() override
    {
        if (!SearchPathAvailable(GetParam()))
            GTEST_SKIP() << SearchPathName(GetParam()) << " is not available on this processor";
    }

    // Runs the path over the queries in one batch and compares with the
    // independent reference search.
    void ExpectSameAsReference(const std::vector<std::array<int32_t, 3>>& queries)
    {
        MatchTable table;
        PrepareMatchTable(table, Palette, GetParam());
        ExpectSameAsReference(table, queries);
    }

    void ExpectSameAsReference(const MatchTable& table, const std::vector<std::array<int32_t, 3>>& queries)
    {
        std::vector<int32_t> red, green, blue;
        for (const auto& q : queries) {
            red.push_back(q[0]);
            green.push_back(q[1]);
            blue.push_back(q[2]);
        }
        std::vector<uint8_t> found(queries.size(), 0);
        MatchFunctionFor(GetParam())(table, red.data(), green.data(), blue.data(), found.data(), queries.size());
        for (size_t n = 0; n < queries.size(); ++n)
            ASSERT_EQ(found[n], ReferenceNearest(Palette, red[n], green[n], blue[n]))
                << red[n] << "," << green[n] << "," << blue[n];
    }
};

std::vector<std::array<int32_t, 3>> Queries(uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::array<int32_t, 3>> queries;
    // Every colour of a coarse cube over the palette's range, some exactly
    // between entries.
    for (int32_t red = 0; red < 256; red += 17)
        for (int32_t green = 0; green < 256; green += 15)
            for (int32_t blue = 0; blue < 256; blue += 17)
                queries.push_back({red, green, blue});
    // Both sides of every cell boundary (cells are 32 wide), where a cell's
    // short list must still hold the nearest entry.
    std::vector<int32_t> sides;
    for (int32_t edge = 0; edge < 256; edge += 32)
        sides.insert(sides.end(), {edge, edge + 31});
    for (int32_t red : sides)
        for (int32_t green : sides)
            for (int32_t blue : sides)
                queries.push_back({red, green, blue});
    // The edges of the key search and beyond, where it hands over.
    const int32_t edges[] = {-kKeySearchLimit - 1, -kKeySearchLimit, 0, 255, kKeySearchLimit, kKeySearchLimit + 1,
                             INT32_MIN, INT32_MAX};
    for (int32_t red : edges)
        for (int32_t green : edges)
            for (int32_t blue : edges)
                queries.push_back({red, green, blue});
    for (int n = 0; n < 4000; ++n) {
        const auto near = [&] { return static_cast<int32_t>(random() % 2800) - 1400; };
        queries.push_back({near(), near(), near()});
    }
    return queries;
}

// The cell lists made in pieces, in reverse order, on several threads at
// once, as the table builders make them: the same answers.
TEST_P(ColorMatchTest, CellListsMadeInPiecesOnSeveralThreads)
{
    for (uint32_t seed : {4u, 5u}) {
        Palette = RandomPalette(seed);
        MatchTable table;
        BeginMatchTable(table, Palette, GetParam());
        std::vector<std::thread> threads;
        for (int32_t first = 0; first < 3; ++first)
            threads.emplace_back([&table, first] {
                for (int32_t piece = kMatchCellPieces - 1 - first; piece >= 0; piece -= 3)
                    PrepareMatchCells(table, piece);
            });
        for (std::thread& thread : threads)
            thread.join();
        ExpectSameAsReference(table, Queries(seed));
    }
}

TEST_P(ColorMatchTest, RandomPalettes)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        Palette = RandomPalette(seed);
        ExpectSameAsReference(Queries(seed));
    }
}

TEST_P(ColorMatchTest, PalettesFullOfTies)
{
    for (const PaletteBytes& palette : {DuplicatePalette(4, 2), DuplicatePalette(8, 16), GridPalette(),
                                        OneColorPalette(0, 0, 0), OneColorPalette(255, 255, 255),
                                        OneColorPalette(17, 99, 230), ExamplePalette()}) {
        Palette = palette;
        ExpectSameAsReference(Queries(99));
    }
}

// The best key sits in every lane position once, so no lane or half of the
// reduction is missed.
TEST_P(ColorMatchTest, NearestEntryAtEveryIndex)
{
    for (int at = 0; at < 256; ++at) {
        Palette = OneColorPalette(255, 255, 255);
        Palette[3 * at] = 10;
        Palette[3 * at + 1] = 20;
        Palette[3 * at + 2] = 30;
        MatchTable table;
        PrepareMatchTable(table, Palette, GetParam());
        const int32_t red = 10, green = 20, blue = 30;
        uint8_t found = 0;
        MatchFunctionFor(GetParam())(table, &red, &green, &blue, &found, 1);
        ASSERT_EQ(found, at);
        // Far outside the key range, the 64-bit key: the entry nearest to
        // the far end of the axis that the others are farther along.
        Palette[3 * at] = 254;
        PrepareMatchTable(table, Palette, GetParam());
        const int32_t farRed = -2000000000, farGreen = 255, farBlue = 255;
        MatchFunctionFor(GetParam())(table, &farRed, &farGreen, &farBlue, &found, 1);
        ASSERT_EQ(found, at) << "far";
    }
}

// (31, 31, 31), a corner of a cell, lies as far from entry 0 at (62, 62,
// 62) as from the black entries after it: the tie goes to entry 0, whose
// nearest point in that cell is exactly as far as black's farthest.
TEST_P(ColorMatchTest, TieOnACellCornerGoesToTheLowerIndex)
{
    for (int32_t corner : {31, 32, 223}) {
        const int32_t step = corner < 128 ? corner : 255 - corner;
        const int32_t black = corner < 128 ? corner - step : corner + step;
        const int32_t other = corner < 128 ? corner + step : corner - step;
        Palette = OneColorPalette(static_cast<uint8_t>(black), static_cast<uint8_t>(black), static_cast<uint8_t>(black));
        Palette[0] = Palette[1] = Palette[2] = static_cast<uint8_t>(other);
        ExpectSameAsReference({{corner, corner, corner}});
        MatchTable table;
        PrepareMatchTable(table, Palette, GetParam());
        uint8_t found = 99;
        MatchFunctionFor(GetParam())(table, &corner, &corner, &corner, &found, 1);
        EXPECT_EQ(found, 0) << corner;
    }
}

// The choice is a path this processor runs, from this architecture's list,
// and a vector one where there is one; a path forced where the processor
// lacks it, or of another architecture, gives the portable search.
TEST(SearchPaths, ChoiceIsOneThisProcessorRunsAndLackingPathsFallBack)
{
    const auto ofThisArchitecture = [](SearchPath path) {
        return std::find(std::begin(kAllSearchPaths), std::end(kAllSearchPaths), path) != std::end(kAllSearchPaths);
    };
    const SearchPath best = BestSearchPath();
    EXPECT_TRUE(SearchPathAvailable(best)) << SearchPathName(best);
    EXPECT_TRUE(ofThisArchitecture(best)) << SearchPathName(best);
    bool vectorAvailable = false;
    for (SearchPath path : kAllSearchPaths)
        vectorAvailable |= path != SearchPath::Scalar && path != SearchPath::Portable && SearchPathAvailable(path);
    if (vectorAvailable) {
        EXPECT_TRUE(best != SearchPath::Scalar && best != SearchPath::Portable) << SearchPathName(best);
    }
    int lacking = 0;
    for (SearchPath path : {SearchPath::Scalar, SearchPath::Portable, SearchPath::Avx2, SearchPath::Neon}) {
        if (!ofThisArchitecture(path)) {
            EXPECT_FALSE(SearchPathAvailable(path)) << SearchPathName(path);
        }
        if (SearchPathAvailable(path))
            continue;
        ++lacking;
        EXPECT_EQ(MatchFunctionFor(path), MatchFunctionFor(SearchPath::Portable)) << SearchPathName(path);
    }
    EXPECT_GE(lacking, 1);  // at least the other architecture's
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ColorMatchTest,
                         ::testing::ValuesIn(kAllSearchPaths),
                         [](const auto& instance) { return std::string(SearchPathName(instance.param)); });

}  // namespace

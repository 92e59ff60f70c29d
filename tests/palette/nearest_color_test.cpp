/*
 * Checks that NearestColor picks the palette entry at the smallest weighted distance, and the
 * lowest index when several tie. The queries run from hand-worked cases and exact matches to the
 * int32_t limits, partly against a separate reference search. NearestColor is given only the
 * colour, so the palette has to be in the global Palette before the first query.
 */
#include <climits>

#include "palette_test_support.h"

namespace {

class NearestColorTest : public ::testing::Test {
protected:
    // Copies the globals while the fixture is constructed, before SetUp replaces Palette, and its
    // destructor puts them back for later tests.
    ScopedTableState saved;
    void SetUp() override { Palette = ExamplePalette(); }
};

TEST_F(NearestColorTest, ExamplePaletteCases)
{
    struct Case {
        int32_t red, green, blue;
        uint8_t expected;
    };
    // Squared differences weigh 3 in red and 5 in green: 3 * 12 * 12 = 432, 5 * 10 * 10 = 500.
    const Case cases[] = {
        {40, 50, 60, 7},   // entry 7 is 12 off in red (432), entry 6 10 off in green (500)
        {46, 55, 60, 6},   // both at 233: the lower index wins
        {0, 0, 0, 0},      // entries 12..255 match exactly too, but come later
        {44, 56, 60, 6},   // 128 against 372
        {159, 159, 159, 5},
        {95, 95, 95, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NearestColor(c.red, c.green, c.blue), c.expected) << c.red << "," << c.green << "," << c.blue;
}

TEST_F(NearestColorTest, EachColourFindsItsLowestCopy)
{
    for (const PaletteBytes& palette : {ExamplePalette(), DuplicatePalette(5, 9), RandomPalette(3)}) {
        Palette = palette;
        for (int n = 0; n < 256; ++n) {
            int lowest = 0;
            // Needs no bound, since entry n equals itself and ends the search at the latest. In
            // the example palette n = 200 is black, so 0 is expected.
            while (palette[3 * lowest] != palette[3 * n] || palette[3 * lowest + 1] != palette[3 * n + 1] ||
                   palette[3 * lowest + 2] != palette[3 * n + 2])
                ++lowest;
            EXPECT_EQ(NearestColor(palette[3 * n], palette[3 * n + 1], palette[3 * n + 2]), lowest) << n;
        }
    }
}

TEST_F(NearestColorTest, MatchesReferenceAcrossTheInputRange)
{
    std::mt19937 random(11);
    // Green is picked from this list by position, up to index 30, the last one, so adding or
    // removing values shifts those picks.
    const int32_t interesting[] = {INT32_MIN,      INT32_MIN + 1, -2147483000, -1000000, -14027, -14026,
                                   -13771,         -13770,        -13718,      -13717,   -1361,  -1360,
                                   -5,             -1,            0,           1,        127,    128,
                                   255,            256,           1360,        1361,     13771,  13972,
                                   13973,          14026,         14027,       1000000,  2147483000,
                                   INT32_MAX - 1,  INT32_MAX};
    for (const PaletteBytes& palette : {RandomPalette(1), RandomPalette(2), DuplicatePalette(7, 4), GridPalette(),
                                        OneColorPalette(9, 200, 77), ExamplePalette()}) {
        Palette = palette;
        for (int32_t red : interesting)
            for (int32_t green : {interesting[0], interesting[9], interesting[14], interesting[18], interesting[30]})
                for (int32_t blue : interesting)
                    ASSERT_EQ(NearestColor(red, green, blue), ReferenceNearest(palette, red, green, blue))
                        << red << "," << green << "," << blue;
        for (int n = 0; n < 3000; ++n) {
            const auto component = [&] { return static_cast<int32_t>(random()); };
            // Declarators initialise left to right, so the seed fixes each triple; draws made as
            // call arguments would have no set order.
            const int32_t red = component(), green = component(), blue = component();
            ASSERT_EQ(NearestColor(red, green, blue), ReferenceNearest(palette, red, green, blue))
                << red << "," << green << "," << blue;
        }
        for (int n = 0; n < 3000; ++n) {
            // Full-range draws rarely land within -15000 to 14999. The cast precedes the
            // subtraction, which would otherwise wrap as unsigned.
            const auto component = [&] { return static_cast<int32_t>(random() % 30000) - 15000; };
            const int32_t red = component(), green = component(), blue = component();
            ASSERT_EQ(NearestColor(red, green, blue), ReferenceNearest(palette, red, green, blue))
                << red << "," << green << "," << blue;
        }
    }
}

// Every distance lies beyond 2^31 - 1 here; the nearest entry must still win
// rather than the first one.
TEST_F(NearestColorTest, FarColoursStillFindTheNearestEntry)
{
    EXPECT_EQ(NearestColor(INT32_MAX, INT32_MAX, INT32_MAX), 1);
    EXPECT_EQ(NearestColor(INT32_MAX, INT32_MIN, INT32_MIN), 2);
    EXPECT_EQ(NearestColor(INT32_MIN, INT32_MAX, INT32_MIN), 3);
    EXPECT_EQ(NearestColor(INT32_MIN, INT32_MIN, INT32_MAX), 4);
    EXPECT_EQ(NearestColor(INT32_MIN, INT32_MIN, INT32_MIN), 0);
    // White is 19745 off in each component; red and green alone give 8 * 19745 * 19745 =
    // 3118920200, beyond 2147483647.
    EXPECT_EQ(NearestColor(20000, 20000, 20000), 1);
}

}  // namespace

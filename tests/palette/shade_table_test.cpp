#include <cstring>
#include <memory>
#include <unordered_map>

#include "palette_test_support.h"

namespace {

std::vector<uint8_t> Build(int32_t levels, ColorEffect effect)
{
    nPalLookups = levels;
    std::vector<uint8_t> table(static_cast<size_t>(levels) * 256, 0xEE);
    ResetProgress();
    BuildShadeTable(table, effect);
    return table;
}

// The table from first principles: darken in 64 bits, apply the effect,
// search with the 64-bit reference (remembering colours already found).
std::vector<uint8_t> ReferenceShadeTable(const PaletteBytes& palette, int32_t levels, ColorEffect effect)
{
    std::vector<uint8_t> table(static_cast<size_t>(levels) * 256);
    std::unordered_map<uint32_t, uint8_t> found;
    for (int64_t k = 0; k < levels; ++k)
        for (int j = 0; j < 256; ++j) {
            int32_t color[3];
            for (int c = 0; c < 3; ++c) {
                const int64_t v = palette[3 * j + c];
                color[c] = static_cast<int32_t>(v - v * k / levels);
            }
            if (effect != nullptr)
                effect(color[0], color[1], color[2]);
            const uint32_t key = static_cast<uint32_t>(color[0] << 16 | color[1] << 8 | color[2]);
            auto it = found.find(key);
            if (it == found.end())
                it = found.emplace(key, ReferenceNearest(palette, color[0], color[1], color[2])).first;
            table[k * 256 + j] = it->second;
        }
    return table;
}

std::array<uint8_t, 4096> RandomGamma(uint32_t seed)
{
    std::mt19937 random(seed);
    std::array<uint8_t, 4096> gamma;
    for (uint8_t& byte : gamma)
        byte = static_cast<uint8_t>(random() & 0xFF);
    return gamma;
}

std::array<int32_t, 3> Apply(ColorEffect effect, int32_t red, int32_t green, int32_t blue)
{
    effect(red, green, blue);
    return {red, green, blue};
}

// Each row of the effect table, by the name its file gets, on an orange
// brown: a row whose effect belongs to another name, or a row out of
// order, shows here.
TEST(ColorEffects, EachNamedRowOnAnOrangeBrown)
{
    ScopedTableState saved;
    using Rgb = std::array<int32_t, 3>;
    struct Row {
        const char* name;
        Rgb straightGamma, invertedGamma;
    };
    const Row expected[] = {
        {"NORMAL", {200, 100, 50}, {200, 100, 50}},    {"INVERSE", {137, 137, 137}, {137, 137, 137}},
        {"BEAST", {200, 50, 25}, {55, 205, 230}},      {"WATER", {100, 50, 50}, {155, 205, 205}},
        {"SCOPE", {75, 150, 75}, {180, 105, 180}},     {"GRAY", {118, 118, 118}, {118, 118, 118}},
        {"GRAYISH", {159, 109, 84}, {159, 109, 84}},
    };
    ASSERT_EQ(effectTable.size(), std::size(expected));
    for (bool inverted : {false, true}) {
        // Rows 1 and 3 only: the others hold junk that must not show.
        GammaTables.fill(0x5A);
        for (int v = 0; v < 256; ++v)
            GammaTables[256 + v] = GammaTables[768 + v] = static_cast<uint8_t>(inverted ? 255 - v : v);
        for (size_t n = 0; n < effectTable.size(); ++n) {
            const EffectEntry& entry = effectTable[n];
            EXPECT_STREQ(entry.name, expected[n].name);
            const Rgb result = entry.effect != nullptr ? Apply(entry.effect, 200, 100, 50) : Rgb{200, 100, 50};
            EXPECT_EQ(result, inverted ? expected[n].invertedGamma : expected[n].straightGamma) << entry.name;
        }
    }

    // 10 - 50 - 50 is below 0: every component becomes row3[0].
    GammaTables[768] = 77;
    EXPECT_EQ(Apply(ScopeEffect, 10, 200, 100), (Rgb{77, 77, 77}));
}

class ShadeTableTest : public ::testing::TestWithParam<EngineCase> {
protected:
    ScopedTableState saved;
    void SetUp() override
    {
        Palette = ExamplePalette();
        GammaTables = GammaRows(false);
        tableEngine = GetParam().engine;
    }
};

TEST_P(ShadeTableTest, ColourEightAtFourLevels)
{
    const std::array<uint8_t, 4> expected[7] = {
        {8, 9, 10, 11}, {5, 5, 1, 1}, {9, 9, 10, 11}, {10, 10, 11, 11}, {5, 6, 6, 11}, {5, 6, 7, 11}, {8, 9, 10, 11},
    };
    for (size_t e = 0; e < effectTable.size(); ++e) {
        const auto table = Build(4, effectTable[e].effect);
        const std::array<uint8_t, 4> column = {table[8], table[256 + 8], table[512 + 8], table[768 + 8]};
        EXPECT_EQ(column, expected[e]) << effectTable[e].name;
    }
}

TEST_P(ShadeTableTest, FirstRowIsTheUndarkenedColour)
{
    const auto normal = Build(64, nullptr);
    for (int j = 0; j < 256; ++j)
        EXPECT_EQ(normal[j], j < 12 ? j : 0) << j;
    // One level: just the colours through the effect.
    for (const EffectEntry& entry : effectTable) {
        const auto table = Build(1, entry.effect);
        for (int j = 0; j < 256; ++j) {
            int32_t red = Palette[3 * j], green = Palette[3 * j + 1], blue = Palette[3 * j + 2];
            if (entry.effect != nullptr)
                entry.effect(red, green, blue);
            ASSERT_EQ(table[j], ReferenceNearest(Palette, red, green, blue)) << entry.name << " " << j;
        }
    }
}

// 255 - 255 * 63 / 64 is 4, not 0: white's last entry is the (4, 4, 4) entry.
TEST_P(ShadeTableTest, LastOfSixtyFourLevelsKeepsSomeLight)
{
    const uint8_t greys[] = {3, 4, 5};
    for (int n = 0; n < 3; ++n)
        Palette[3 * (12 + n)] = Palette[3 * (12 + n) + 1] = Palette[3 * (12 + n) + 2] = greys[n];
    const auto table = Build(64, nullptr);
    EXPECT_EQ(table[63 * 256 + 1], 13);
    EXPECT_EQ(table[63 * 256 + 0], 0);
}

TEST_P(ShadeTableTest, ProgressCoversEveryRow)
{
    Palette = RandomPalette(44);
    GammaTables = RandomGamma(45);
    for (int32_t levels : {1, 5, 64, 700}) {
        const auto expected = ReferenceShadeTable(Palette, levels, ScopeEffect);
        nPalLookups = levels;
        std::vector<uint8_t> table(static_cast<size_t>(levels) * 256, 0xEE);
        ResetProgress();
        bool completeAtLastCall = false;
        progressRecorder.onCall = [&](int32_t done, int32_t total) {
            if (done == total)
                completeAtLastCall = table == expected;
        };
        BuildShadeTable(table, ScopeEffect);
        ExpectFullProgress(levels);
        EXPECT_TRUE(completeAtLastCall) << levels;
    }
}

// Searches remembered from one table must not answer for the next palette:
// the same colours, a palette that sends them elsewhere.
TEST_P(ShadeTableTest, APaletteChangedBetweenBuildsIsUsed)
{
    GammaTables = RandomGamma(46);
    for (ColorEffect effect : {static_cast<ColorEffect>(nullptr), GrayEffect}) {
        Palette = RandomPalette(47);
        ASSERT_EQ(Build(300, effect), ReferenceShadeTable(Palette, 300, effect));
        Palette = RandomPalette(48);
        ASSERT_EQ(Build(300, effect), ReferenceShadeTable(Palette, 300, effect));
    }
}

TEST_P(ShadeTableTest, StopsWhenTheMeterSaysSo)
{
    nPalLookups = 64;
    std::vector<uint8_t> table(64 * 256);
    ResetProgress();
    progressRecorder.answerFalseAt = 3;
    BuildShadeTable(table, nullptr);
    ASSERT_EQ(progressRecorder.calls.size(), 4u);
    EXPECT_EQ(progressRecorder.calls.back().done, 3);
}

// What the streamed builder handed on: the rows in order, and where from.
struct CollectedRows {
    std::vector<uint8_t> table;
    bool inOrder = true;
    bool onThisThread = true;
};

void CollectRows(void* context, int32_t firstRow, std::span<const uint8_t> rows)
{
    auto& collected = *static_cast<CollectedRows*>(context);
    collected.inOrder &= static_cast<size_t>(firstRow) * 256 == collected.table.size() && rows.size() % 256 == 0 &&
                         !rows.empty();
    collected.onThisThread &= progressRecorder.calls.empty() || progressRecorder.calls[0].thread == std::this_thread::get_id();
    collected.table.insert(collected.table.end(), rows.begin(), rows.end());
}

// Windows from one row to more than the table, rows that wrap around the
// window's end: the same table as the reference, each row once and in
// order, and the meter as for a table held whole.
TEST_P(ShadeTableTest, StreamedThroughAWindowMatchesTheReference)
{
    Palette = RandomPalette(49);
    GammaTables = RandomGamma(50);
    for (int32_t levels : {1, 64, 1000, 5003}) {
        if (GetParam().engine.plainLoops && levels > 1000)
            continue;
        const auto expected = ReferenceShadeTable(Palette, levels, WaterEffect);
        for (size_t windowRows : {size_t{1}, size_t{7}, size_t{300}, size_t{6000}}) {
            nPalLookups = levels;
            std::vector<uint8_t> window(windowRows * 256 + 17, 0xEE);
            CollectedRows collected;
            ResetProgress();
            BuildShadeTableStreamed(window, WaterEffect, CollectRows, &collected);
            SCOPED_TRACE(testing::Message() << levels << " levels, window of " << windowRows << " rows");
            ExpectFullProgress(levels);
            EXPECT_TRUE(collected.inOrder);
            EXPECT_TRUE(collected.onThisThread);
            ASSERT_EQ(collected.table, expected);
            // Nothing past the window's whole rows is touched.
            EXPECT_EQ(std::vector<uint8_t>(window.end() - 17, window.end()), std::vector<uint8_t>(17, 0xEE));
        }
    }
}

// Tables built ahead, handed out one effect after another, held whole or
// through a small window: each the reference table of its effect, with
// its own full meter; a second build of an effect is built anew.
// Takes the table of effect, whole or streamed through a small window, and
// checks it and its meter against the reference.
void ExpectHandedOutAsReference(int32_t levels, ColorEffect effect, bool streamed, const std::vector<uint8_t>& expected)
{
    if (!streamed) {
        EXPECT_EQ(Build(levels, effect), expected);
    } else {
        std::vector<uint8_t> window(7 * 256, 0xEE);
        CollectedRows collected;
        ResetProgress();
        BuildShadeTableStreamed(window, effect, CollectRows, &collected);
        EXPECT_TRUE(collected.inOrder);
        EXPECT_EQ(collected.table, expected);
    }
    ExpectFullProgress(levels);
}

TEST_P(ShadeTableTest, TablesBuiltAheadMatchTheReference)
{
    Palette = RandomPalette(55);
    GammaTables = RandomGamma(56);
    for (int32_t levels : {1, 64, 300}) {
        nPalLookups = levels;
        BuildShadeTablesAhead();
        for (size_t n = 0; n < effectTable.size(); ++n) {
            const ColorEffect effect = effectTable[n].effect;
            SCOPED_TRACE(testing::Message() << levels << " levels, " << effectTable[n].name);
            const auto expected = ReferenceShadeTable(Palette, levels, effect);
            ExpectHandedOutAsReference(levels, effect, n % 2 == 1, expected);
            EXPECT_EQ(Build(levels, effect), expected) << "built again";
        }
    }
}

// Built beside the translucency table: that table as if built alone, with
// its own meter only, and then every effect's table, held whole or through
// a small window, the reference table, also when the meter stopped the
// translucency table.
TEST_P(ShadeTableTest, TablesBuiltBesideTheTranslucencyTableMatchTheReference)
{
    Palette = RandomPalette(61);
    GammaTables = RandomGamma(62);
    const TableEngine engine = tableEngine;
    auto alone = std::make_unique<std::array<uint8_t, 65536>>();
    tableEngine = TableEngine{true, SearchPath::Scalar, 1};
    BuildTranslucencyTable(*alone, 96);
    tableEngine = engine;
    for (int32_t levels : {1, 64, 300})
        for (int32_t stopAt : {-1, 3}) {
            SCOPED_TRACE(testing::Message() << levels << " levels, meter stopped at " << stopAt);
            nPalLookups = levels;
            auto translucency = std::make_unique<std::array<uint8_t, 65536>>();
            translucency->fill(0xEE);
            ResetProgress();
            progressRecorder.answerFalseAt = stopAt;
            BuildTranslucencyTableAndShadesAhead(*translucency, 96);
            if (stopAt < 0) {
                ExpectFullProgress(256);
                EXPECT_EQ(*translucency, *alone);
            } else {
                EXPECT_EQ(progressRecorder.calls.size(), static_cast<size_t>(stopAt) + 1);
            }
            for (size_t n = 0; n < effectTable.size(); ++n) {
                const ColorEffect effect = effectTable[n].effect;
                SCOPED_TRACE(effectTable[n].name);
                ExpectHandedOutAsReference(levels, effect, n % 2 == 1, ReferenceShadeTable(Palette, levels, effect));
            }
        }
    // Too many levels to build ahead: the translucency table alone.
    nPalLookups = 4097;
    auto translucency = std::make_unique<std::array<uint8_t, 65536>>();
    ResetProgress();
    BuildTranslucencyTableAndShadesAhead(*translucency, 96);
    ExpectFullProgress(256);
    EXPECT_EQ(*translucency, *alone);
}

// A table built ahead answers only for the inputs it was built from: a
// changed palette, gamma row or level count gets a table of its own.
TEST_P(ShadeTableTest, TablesBuiltAheadFollowTheirInputs)
{
    const auto firstPalette = RandomPalette(57);
    const auto firstGamma = RandomGamma(58);
    struct Change {
        const char* what;
        void (*apply)();
        ColorEffect effect;
    };
    const Change changes[] = {
        {"palette", [] { Palette = RandomPalette(59); }, nullptr},
        {"gamma row 1", [] { GammaTables = RandomGamma(60); }, BeastEffect},
        {"gamma row 3", [] { GammaTables[768 + 200] ^= 0x55; }, ScopeEffect},
        {"level count", [] { nPalLookups = 65; }, WaterEffect},
    };
    for (const Change& change : changes) {
        Palette = firstPalette;
        GammaTables = firstGamma;
        nPalLookups = 64;
        BuildShadeTablesAhead();
        change.apply();
        SCOPED_TRACE(change.what);
        const int32_t levels = nPalLookups;
        EXPECT_EQ(Build(levels, change.effect), ReferenceShadeTable(Palette, levels, change.effect));
    }
}

// Levels below one, or more rows than the buffer holds: nothing is
// written and the meter is not drawn.
TEST_P(ShadeTableTest, RefusesLevelsTheBufferCannotHold)
{
    struct Case {
        int32_t levels;
        size_t bytes;
    };
    for (const Case& c : {Case{0, 256}, Case{-1, 256}, Case{INT32_MIN, 256}, Case{5, 4 * 256 + 255}}) {
        nPalLookups = c.levels;
        std::vector<uint8_t> table(c.bytes, 0xEE);
        ResetProgress();
        BuildShadeTable(table, nullptr);
        EXPECT_TRUE(progressRecorder.calls.empty()) << c.levels;
        EXPECT_EQ(table, std::vector<uint8_t>(c.bytes, 0xEE)) << c.levels;
    }
}

INSTANTIATE_TEST_SUITE_P(AllEngines, ShadeTableTest, ::testing::ValuesIn(AllEngines()),
                         [](const auto& instance) { return instance.param.name; });

struct PaletteCase {
    std::string name;
    PaletteBytes palette;
    std::vector<int32_t> levels;
};

void PrintTo(const PaletteCase& palette, std::ostream* out) { *out << palette.name; }

class ShadeTableExactness : public ::testing::TestWithParam<PaletteCase> {
protected:
    ScopedTableState saved;
};

// Every engine, effect and level count against the first-principles table.
TEST_P(ShadeTableExactness, EveryEngineMatchesTheReference)
{
    Palette = GetParam().palette;
    GammaTables = RandomGamma(53);
    for (int32_t levels : GetParam().levels)
        for (const EffectEntry& entry : effectTable) {
            const auto expected = ReferenceShadeTable(Palette, levels, entry.effect);
            for (const EngineCase& engine : AllEngines()) {
                // The plain loops are slow, and the same code at any count.
                if (engine.engine.plainLoops && levels > 64)
                    continue;
                tableEngine = engine.engine;
                ASSERT_EQ(Build(levels, entry.effect), expected)
                    << levels << " levels, " << entry.name << ", " << engine.name;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, ShadeTableExactness,
    ::testing::Values(PaletteCase{"random", RandomPalette(51), {1, 4, 64, 1000}},
                      PaletteCase{"random_3000_levels", RandomPalette(54), {3000}},
                      PaletteCase{"duplicates", DuplicatePalette(52, 5), {1, 4, 64, 1000}},
                      PaletteCase{"grid", GridPalette(), {4, 64, 257}},
                      PaletteCase{"one_colour", OneColorPalette(255, 3, 128), {1, 64, 1000}},
                      PaletteCase{"example", ExamplePalette(), {4, 64}}),
    [](const auto& instance) { return instance.param.name; });

// Far more levels than distinct darkened colours: nearly every entry is
// reused from the level before, across the shares of every thread count.
TEST(ShadeTableManyLevels, EveryFastEngineMatchesTheReference)
{
    ScopedTableState saved;
    Palette = RandomPalette(61);
    GammaTables = RandomGamma(62);
    const auto expected = ReferenceShadeTable(Palette, 70000, WaterEffect);
    for (const EngineCase& engine : AllEngines()) {
        if (engine.engine.plainLoops || engine.engine.path == SearchPath::Scalar)
            continue;
        tableEngine = engine.engine;
        ASSERT_EQ(Build(70000, WaterEffect), expected) << engine.name;
    }
}

}  // namespace

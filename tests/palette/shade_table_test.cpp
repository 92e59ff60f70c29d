#include <cstring>
#include <mutex>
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

// What BuildAllTables handed on, per table, and the order of its calls.
struct AllTables {
    std::array<std::vector<uint8_t>, 8> tables;
    std::vector<std::string> edges;
    std::array<size_t, 8> callsAtEnd{};  // meter calls seen when each table ended
    bool inOrder = true;
    bool afterEnd = false;
    std::array<bool, 8> ended{};
    std::mutex lock;
};

void CollectTableRows(void* context, int32_t table, int32_t firstRow, std::span<const uint8_t> rows)
{
    auto& all = *static_cast<AllTables*>(context);
    std::lock_guard hold(all.lock);
    auto& bytes = all.tables[static_cast<size_t>(table)];
    all.inOrder &= static_cast<size_t>(firstRow) * 256 == bytes.size() && rows.size() % 256 == 0 && !rows.empty();
    all.afterEnd |= all.ended[static_cast<size_t>(table)];
    bytes.insert(bytes.end(), rows.begin(), rows.end());
}

void BeginAll(void* context, int32_t table)
{
    auto& all = *static_cast<AllTables*>(context);
    all.edges.push_back("begin " + std::to_string(table));
}

void EndAll(void* context, int32_t table, bool complete)
{
    auto& all = *static_cast<AllTables*>(context);
    std::lock_guard hold(all.lock);
    all.edges.push_back("end " + std::to_string(table) + (complete ? "" : " stopped"));
    all.ended[static_cast<size_t>(table)] = true;
    all.callsAtEnd[static_cast<size_t>(table)] = progressRecorder.calls.size();
}

std::vector<std::string> EveryEdge()
{
    std::vector<std::string> edges;
    for (int table = 0; table < 8; ++table) {
        edges.push_back("begin " + std::to_string(table));
        edges.push_back("end " + std::to_string(table));
    }
    return edges;
}

// All eight tables in one call, their files' rows overlapping or not:
// each the table built alone from first principles, each with its own
// full meter in order (the last call once its rows are all handed on),
// begin and end around it, its rows in order and none after its end.
TEST_P(ShadeTableTest, AllTablesInOneCallMatchTheReference)
{
    Palette = RandomPalette(49);
    GammaTables = RandomGamma(50);
    const TableEngine engine = tableEngine;
    auto translucency = std::make_unique<std::array<uint8_t, 65536>>();
    tableEngine = TableEngine{true, SearchPath::Scalar, 1};
    ResetProgress();
    BuildTranslucencyTable(*translucency, 96);
    tableEngine = engine;
    for (int32_t levels : {1, 64, 1000, 5003}) {
        if (engine.plainLoops && levels > 64)
            continue;
        nPalLookups = levels;
        std::array<std::vector<uint8_t>, 8> expected;
        expected[0].assign(translucency->begin(), translucency->end());
        for (size_t n = 0; n < effectTable.size(); ++n)
            expected[n + 1] = ReferenceShadeTable(Palette, levels, effectTable[n].effect);
        for (bool overlap : {false, true}) {
            SCOPED_TRACE(testing::Message() << levels << " levels" << (overlap ? ", overlapping" : ""));
            AllTables all;
            ResetProgress();
            BuildAllTables(96, TableOutput{CollectTableRows, BeginAll, EndAll, &all, overlap});
            EXPECT_EQ(all.edges, EveryEdge());
            EXPECT_TRUE(all.inOrder);
            EXPECT_FALSE(all.afterEnd);
            size_t call = 0;
            for (size_t table = 0; table < 8; ++table) {
                const int32_t total = table == 0 ? 256 : levels;
                for (int32_t done = 0; done <= total; ++done, ++call) {
                    ASSERT_LT(call, progressRecorder.calls.size());
                    ASSERT_EQ(progressRecorder.calls[call].done, done) << table;
                    ASSERT_EQ(progressRecorder.calls[call].total, total) << table;
                    ASSERT_EQ(progressRecorder.calls[call].thread, std::this_thread::get_id());
                }
                EXPECT_EQ(all.callsAtEnd[table], call) << table;
                EXPECT_EQ(all.tables[table], expected[table]) << table;
            }
            EXPECT_EQ(call, progressRecorder.calls.size());
        }
    }
    // No level count, no tables.
    nPalLookups = 0;
    AllTables none;
    ResetProgress();
    BuildAllTables(96, TableOutput{CollectTableRows, BeginAll, EndAll, &none, true});
    EXPECT_TRUE(none.edges.empty());
    EXPECT_TRUE(progressRecorder.calls.empty());
}

// A meter that stops one table ends that one only: the others are whole.
TEST_P(ShadeTableTest, AStoppedTableLeavesTheOthersWhole)
{
    Palette = RandomPalette(55);
    GammaTables = RandomGamma(56);
    nPalLookups = 300;
    AllTables all;
    ResetProgress();
    int32_t table = -1;
    progressRecorder.onCall = [&](int32_t done, int32_t) {
        table += done == 0 ? 1 : 0;
        progressRecorder.answerFalseAt = table == 3 ? 5 : -1;
    };
    BuildAllTables(96, TableOutput{CollectTableRows, BeginAll, EndAll, &all, true});
    std::vector<std::string> edges = EveryEdge();
    edges[7] = "end 3 stopped";
    EXPECT_EQ(all.edges, edges);
    EXPECT_FALSE(all.afterEnd);
    for (size_t n = 0; n < effectTable.size(); ++n)
        if (n + 1 != 3) {
            EXPECT_EQ(all.tables[n + 1], ReferenceShadeTable(Palette, 300, effectTable[n].effect)) << n;
        }
    // Its rows may all be handed on already, built ahead of its meter: its
    // end hears it stopped either way.
    ResetProgress();  // the handler's hook refers to this test's locals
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

// Shared fixtures of the palette tests: the made-up example palette, gamma
// rows, palettes that stress ties, the 64-bit reference search, the engines
// to compare, and the recording progress handler.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "palette/palette.h"
#include "palette/test_hooks.h"
#include "support/nearest_reference.h"

using PaletteBytes = std::array<uint8_t, 768>;

// Entries 12 to 255 are black.
inline PaletteBytes ExamplePalette()
{
    static constexpr uint8_t kColors[12][3] = {
        {0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},     {0, 0, 255},   {128, 128, 128},
        {40, 60, 60},  {52, 50, 60},    {200, 100, 50}, {150, 75, 38},  {100, 50, 25}, {50, 25, 13},
    };
    PaletteBytes palette{};
    for (int i = 0; i < 12; ++i)
        for (int c = 0; c < 3; ++c)
            palette[3 * i + c] = kColors[i][c];
    return palette;
}

// Every row maps v to v, or to 255 - v when inverted.
inline std::array<uint8_t, 4096> GammaRows(bool inverted)
{
    std::array<uint8_t, 4096> gamma{};
    for (int i = 0; i < 4096; ++i)
        gamma[i] = static_cast<uint8_t>(inverted ? 255 - i % 256 : i % 256);
    return gamma;
}

inline PaletteBytes RandomPalette(uint32_t seed)
{
    std::mt19937 random(seed);
    PaletteBytes palette;
    for (uint8_t& byte : palette)
        byte = static_cast<uint8_t>(random() & 0xFF);
    return palette;
}

// Few distinct colours, each repeated many times, so searches tie often.
inline PaletteBytes DuplicatePalette(uint32_t seed, int distinct)
{
    std::mt19937 random(seed);
    std::vector<std::array<uint8_t, 3>> colors(distinct);
    for (auto& color : colors)
        for (uint8_t& c : color)
            c = static_cast<uint8_t>(random() & 0xFF);
    PaletteBytes palette;
    for (int i = 0; i < 256; ++i) {
        const auto& color = colors[random() % distinct];
        for (int c = 0; c < 3; ++c)
            palette[3 * i + c] = color[c];
    }
    return palette;
}

// A coarse grey and colour grid: many queries lie exactly between entries.
inline PaletteBytes GridPalette()
{
    PaletteBytes palette;
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<uint8_t>((i & 7) * 36);
        palette[3 * i + 1] = static_cast<uint8_t>(((i >> 3) & 3) * 85);
        palette[3 * i + 2] = static_cast<uint8_t>((i >> 5) * 36);
    }
    return palette;
}

inline PaletteBytes OneColorPalette(uint8_t red, uint8_t green, uint8_t blue)
{
    PaletteBytes palette;
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = red;
        palette[3 * i + 1] = green;
        palette[3 * i + 2] = blue;
    }
    return palette;
}

struct EngineCase {
    std::string name;
    TableEngine engine;
};

inline void PrintTo(const EngineCase& engine, std::ostream* out) { *out << engine.name; }
inline void PrintTo(SearchPath path, std::ostream* out) { *out << SearchPathName(path); }

// Every way the builders can compute, the plain loops first.
inline std::vector<EngineCase> AllEngines()
{
    std::vector<EngineCase> cases;
    cases.push_back({"plain", {true, SearchPath::Scalar, 1}});
    for (SearchPath path : kAllSearchPaths) {
        if (!SearchPathAvailable(path))
            continue;
        for (unsigned threads : {1u, 3u, 7u, 0u})
            cases.push_back({std::string(SearchPathName(path)) + "_threads" + std::to_string(threads),
                             {false, path, threads}});
    }
    return cases;
}

// Puts the process-wide engine, palette, gamma and level count back.
struct ScopedTableState {
    TableEngine engine = tableEngine;
    PaletteBytes palette = Palette;
    std::array<uint8_t, 4096> gamma = GammaTables;
    int32_t levels = nPalLookups;
    ~ScopedTableState()
    {
        tableEngine = engine;
        Palette = palette;
        GammaTables = gamma;
        nPalLookups = levels;
    }
};

struct ProgressCall {
    int32_t done;
    int32_t total;
    std::thread::id thread;
};

// What the tests' progress handler saw. It answers done < total unless
// answerFalseAt is reached, and runs onCall first when set.
struct ProgressRecorder {
    std::vector<ProgressCall> calls;
    int32_t answerFalseAt = -1;
    std::function<void(int32_t done, int32_t total)> onCall;
};

extern ProgressRecorder progressRecorder;

inline void ResetProgress() { progressRecorder = ProgressRecorder{}; }

// Checks the calls 0 .. total, in order, all from this thread.
inline void ExpectFullProgress(int32_t total)
{
    ASSERT_EQ(progressRecorder.calls.size(), static_cast<size_t>(total) + 1);
    for (int32_t done = 0; done <= total; ++done) {
        const ProgressCall& call = progressRecorder.calls[done];
        EXPECT_EQ(call.done, done);
        EXPECT_EQ(call.total, total);
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
}

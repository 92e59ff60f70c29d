// Where the system starts fewer threads than asked for, the caller does the
// refused work itself: the same reports and the same pictures, byte for
// byte, with no thread at all, with one, and with as many as asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "huecheck/huecheck.h"
#include "huecheck/threads.h"
#include "support/child.h"
#include "support/sealed_map.h"

namespace fs = std::filesystem;

namespace {

struct ThreadLimit {
    explicit ThreadLimit(int limit) { threadsLeft = limit; }
    ~ThreadLimit() { threadsLeft = -1; }
};

// The map sealed, or with its trailer's lowest bit wrong.
std::string Sealed(const std::string& payload, bool right)
{
    std::string map = ::Sealed(payload);
    if (!right)
        map[payload.size()] ^= 1;
    return map;
}

std::string Summary(const std::vector<MapReport>& reports)
{
    std::string text;
    for (const MapReport& report : reports)
        text += report.name + " " + report.status + " " + std::to_string(report.stored) + " " +
                std::to_string(report.computed) + "\n";
    return text;
}

std::string MapName(int n)
{
    std::string name = "M";
    name += std::to_string(n);
    name += ".MAP";
    return name;
}

TEST(FewerThreads, MapsGetTheSameReports)
{
    TemporaryDirectory folder("huecheck-threads");
    for (int n = 0; n < 20; ++n)
        WriteWholeFile(folder.path / MapName(n), Sealed(std::string(1000u + 37u * static_cast<unsigned>(n), 'x'), n % 3 != 0));
    // Large enough to be read in parts; sparse, so cheap to make.
    {
        std::ofstream big(folder.path / "BIG.MAP", std::ios::binary);
        big.seekp((int64_t{65} << 20) + 4);
        big.write("\1\2\3\4", 4);
    }
    // All the maps, a thread each; the large one alone, read in parts on threads.
    for (const std::string& pattern : {(folder.path / "*").string(), (folder.path / "big").string()}) {
        SCOPED_TRACE(pattern);
        std::vector<MapReport> all;
        ASSERT_EQ(CheckMaps({pattern}, all), 1);
        ASSERT_EQ(all.size(), pattern.back() == '*' ? 21u : 1u);
        // Right and wrong maps both (every third small one, and the large one).
        const auto wrong = std::count_if(all.begin(), all.end(), [](const MapReport& r) { return r.status == "wrong"; });
        EXPECT_EQ(wrong, pattern.back() == '*' ? 8 : 1);
        for (const int limit : {0, 1}) {
            SCOPED_TRACE(limit);
            const ThreadLimit threads(limit);
            std::vector<MapReport> few;
            EXPECT_EQ(CheckMaps({pattern}, few), 1);
            EXPECT_EQ(Summary(few), Summary(all));
        }
    }
}

TEST(FewerThreads, PicturesAreTheSame)
{
    TemporaryDirectory folder("huecheck-threads");
    std::string palette(768, '\0'), shade(300 * 256, '\0'), trans(65536, '\0');
    for (size_t n = 0; n < palette.size(); ++n)
        palette[n] = static_cast<char>(n * 7);
    for (size_t n = 0; n < shade.size(); ++n)
        shade[n] = static_cast<char>(n / 1000 + n % 13);
    for (size_t n = 0; n < trans.size(); ++n)
        trans[n] = static_cast<char>(n % 251);
    WriteWholeFile(folder.path / "gloam.pal", palette);
    WriteWholeFile(folder.path / "trans.tlu", trans);
    for (const char* name : {"NORMAL.plu", "GRAY.plu", "GRAYISH.plu"})
        WriteWholeFile(folder.path / name, shade);
    std::map<int, std::vector<std::string>> pictures;
    for (const int limit : {-1, 0, 2}) {
        SCOPED_TRACE(limit);
        const ThreadLimit threads(limit);
        std::string outName = "out";
        outName += std::to_string(limit + 1);
        const fs::path out = folder.path / outName;
        fs::create_directory(out);
        std::vector<std::string> written;
        std::string error;
        ASSERT_EQ(WritePictures(folder.path.string(), (out / "tables.png").string(), true, out.string(), 256, written,
                                error),
                  0)
            << error;
        EXPECT_EQ(written.size(), 5u);
        for (const char* name : {"tables.png", "trans.png", "NORMAL.png", "GRAY.png", "GRAYISH.png"})
            pictures[limit].push_back(ReadWholeFile(out / name));
    }
    EXPECT_TRUE(pictures[0] == pictures[-1]);
    EXPECT_TRUE(pictures[2] == pictures[-1]);
}

}  // namespace

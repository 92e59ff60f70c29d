// ExpandPattern over arbitrary patterns against a small folder made at
// start-up: every listed path is the pattern's directory prefix followed by
// the name of a regular file there that matches the pattern's last component
// with its extension replaced by ".MAP", and every such file is listed.
//
// Input: the pattern, up to the first NUL (a command-line argument holds
// none). Patterns that leave the folder (an absolute directory or a ".." in
// it) are skipped, so that the run lists nothing else. The target makes the
// folder its current one, so corpus and artifact paths given to it must be
// absolute.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_scratch.h"
#include "pathutil/pathutil.h"
#include "platform/files.h"
#include "platform/folder_search.h"
#include "reseal/reseal.h"

namespace fs = std::filesystem;

namespace {

void MakeFile(const fs::path& path)
{
    std::ofstream file(path);
    file << "map";
}

void MakeFolder()
{
    const fs::path& root = FuzzScratchFolder("fuzz_expand_pattern");
    for (const char* name : {"Alpha.MAP", "beta.map", "GAMMA.Map", "delta.txt", "e1m1.MAP", "noext", "MAP",
                             "two.dots.MAP", ".hidden.MAP", "a b.MAP", "pct%s.MAP", "x.MAPX", "x.MA",
                             "star*.MAP", "q?.MAP", "a\\b.MAP", "c:d.MAP", "dot.", "long_name_of_a_map_file.MAP"})
        MakeFile(root / name);
    fs::create_directory(root / "sub");
    for (const char* name : {"one.MAP", "Two.map", "three.dat", ".four.MAP"})
        MakeFile(root / "sub" / name);
    fs::create_directory(root / "sub" / "deep.MAP");
    MakeFile(root / "sub" / "deep.MAP" / "inner.MAP");
    fs::create_directory(root / "folder.MAP");
    MakeFile(root / "folder.MAP" / "e2m2.MAP");
    fs::create_symlink("Alpha.MAP", root / "link.MAP");
    fs::create_symlink("nowhere.MAP", root / "dangling.MAP");
    fs::create_symlink("sub", root / "dirlink.MAP");
    fs::create_symlink("sub", root / "via");
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' any run, '?' one character, letters in either case: a table over
// (pattern position, name position), independent of the platform's matcher.
bool SimpleMatch(std::string_view pattern, std::string_view name)
{
    std::vector<char> row(name.size() + 1, 0), next(name.size() + 1, 0);
    row[0] = 1;
    for (size_t n = 1; n <= name.size(); ++n)
        row[n] = 0;
    for (char p : pattern) {
        std::fill(next.begin(), next.end(), 0);
        for (size_t n = 0; n <= name.size(); ++n) {
            if (p == '*')
                next[n] = row[n] || (n > 0 && next[n - 1]);
            else if (n > 0 && row[n - 1] && (p == '?' || Fold(p) == Fold(name[n - 1])))
                next[n] = 1;
        }
        row.swap(next);
    }
    return row[name.size()] != 0;
}

bool Listable(const fs::path& folder, std::string_view name, std::string_view component)
{
    if (name.empty() || name[0] == '.' || name.find_first_of("\\:") != std::string_view::npos)
        return false;
    std::error_code error;
    return SimpleMatch(component, name) && fs::is_regular_file(folder / name, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        MakeFolder();
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    FUZZ_CHECK(ready);

    FuzzInput input{data, size};
    const std::string pattern(input.Text());
    const PathParts parts = SplitPath(pattern);
    const std::string prefix = BuildPath(parts.drive, parts.dir);
    const std::string hostFolder = HostPath(prefix);
    if (!hostFolder.empty() && hostFolder[0] == '/')
        return 0;
    for (const auto& step : fs::path(hostFolder))
        if (step == "..")
            return 0;

    std::string searched = pattern;
    ReplaceExtension(searched, ".MAP");
    const PathParts searchedParts = SplitPath(searched);
    const std::string component = searchedParts.name + searchedParts.ext;

    ResetReseal();
    const bool found = ExpandPattern(pattern);

    const fs::path folder = hostFolder.empty() ? fs::path(".") : fs::path(hostFolder);
    std::vector<std::string> names;
    for (const std::string& path : FileList) {
        FUZZ_CHECK(path.compare(0, prefix.size(), prefix) == 0);
        const std::string name = path.substr(prefix.size());
        FUZZ_CHECK(name.find('/') == std::string::npos);
        FUZZ_CHECK(Listable(folder, name, component));
        FUZZ_CHECK(WildcardMatch(component, name));
        names.push_back(name);
    }

    std::vector<std::string> expected;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (Listable(folder, name, component))
            expected.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    FUZZ_CHECK(names == expected);
    FUZZ_CHECK(found == !expected.empty());
    FUZZ_CHECK(runFailed == expected.empty());
    ResetReseal();
    return 0;
}

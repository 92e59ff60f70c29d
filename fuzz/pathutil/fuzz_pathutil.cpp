// SplitPath, BuildPath and ReplaceExtension against the rules of our file
// names (drive, folders, name, extension): the parts rebuild the path, each
// part has its shape, and a new extension changes nothing but the extension.
//
// Input: the path, a NUL, the extension, a NUL, then the parts of a second
// path for BuildPath alone (drive, dir, name, ext, NUL-separated).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "pathutil/pathutil.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HoldsSeparator(std::string_view text)
{
    return text.find_first_of("\\/") != std::string_view::npos;
}

// The first separator of dir, or 0.
char FirstSeparator(std::string_view dir)
{
    const size_t at = dir.find_first_of("\\/");
    return at == std::string_view::npos ? 0 : dir[at];
}

std::string WithSeparator(std::string_view dir, char separator)
{
    std::string written(dir);
    for (char& c : written)
        if (IsSeparator(c))
            c = separator;
    return written;
}

void CheckSplit(std::string_view path)
{
    const PathParts parts = SplitPath(path);
    FUZZ_CHECK(parts.drive + parts.dir + parts.name + parts.ext == path);

    const bool hasDrive = path.size() >= 2 && path[1] == ':';
    FUZZ_CHECK(parts.drive.size() == (hasDrive ? 2u : 0u));
    if (hasDrive)
        FUZZ_CHECK(parts.drive[1] == ':');

    // The directory runs to the last separator after the drive, the separator included.
    const std::string_view rest = path.substr(parts.drive.size());
    const size_t lastSeparator = rest.find_last_of("\\/");
    FUZZ_CHECK(parts.dir.size() == (lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1));
    FUZZ_CHECK(parts.dir.empty() || IsSeparator(parts.dir.back()));

    FUZZ_CHECK(!HoldsSeparator(parts.name));
    FUZZ_CHECK(!HoldsSeparator(parts.ext));
    FUZZ_CHECK(parts.ext.empty() || parts.ext[0] == '.');
    FUZZ_CHECK(parts.ext.empty() || parts.ext.find('.', 1) == std::string::npos);
    // The extension starts at the last dot of the file name, if it has one.
    const std::string_view file = rest.substr(parts.dir.size());
    FUZZ_CHECK((file.find('.') == std::string_view::npos) == parts.ext.empty());

    // Rebuilt with one kind of separator, the path comes back unchanged.
    const char separator = FirstSeparator(parts.dir);
    const std::string rebuilt = BuildPath(parts.drive, parts.dir, parts.name, parts.ext);
    FUZZ_CHECK(rebuilt == parts.drive + WithSeparator(parts.dir, separator) + parts.name + parts.ext);
    const bool oneKind = parts.dir.find(separator == '/' ? '\\' : '/') == std::string::npos;
    if (oneKind)
        FUZZ_CHECK(rebuilt == path);
    // The directory prefix alone.
    FUZZ_CHECK(BuildPath(parts.drive, parts.dir) == parts.drive + WithSeparator(parts.dir, separator));
}

void CheckReplace(std::string_view path, std::string_view extension)
{
    const PathParts before = SplitPath(path);
    std::string replaced(path);
    ReplaceExtension(replaced, extension);

    std::string expected = before.drive + WithSeparator(before.dir, FirstSeparator(before.dir)) + before.name;
    if (!extension.empty()) {
        if (extension[0] != '.')
            expected += '.';
        expected += extension;
    }
    FUZZ_CHECK(replaced == expected);

    // A plain new extension (one leading dot at most, no separator) leaves
    // drive, directory and name as they were, and applying it again changes
    // nothing. Only a path without drive or directory can take a drive
    // from the extension (".:" is one), so those are compared only when the
    // drive came through.
    const bool plainExtension = !extension.empty() && !HoldsSeparator(extension) &&
                                extension.find('.', 1) == std::string_view::npos;
    if (!plainExtension)
        return;
    const PathParts after = SplitPath(replaced);
    if (after.drive != before.drive)
        return;
    FUZZ_CHECK(after.dir == WithSeparator(before.dir, FirstSeparator(before.dir)));
    FUZZ_CHECK(after.name == before.name);
    std::string again = replaced;
    ReplaceExtension(again, extension);
    FUZZ_CHECK(again == replaced);
}

void CheckBuild(std::string_view drive, std::string_view dir, std::string_view name, std::string_view ext)
{
    const std::string built = BuildPath(drive, dir, name, ext);
    std::string expected;
    if (!drive.empty()) {
        expected += drive[0];
        expected += ':';
    }
    expected += WithSeparator(dir, FirstSeparator(dir));
    expected += name;
    if (!ext.empty()) {
        if (ext[0] != '.')
            expected += '.';
        expected += ext;
    }
    FUZZ_CHECK(built == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input{data, size};
    const std::string_view path = input.Text();
    const std::string_view extension = input.Text();
    CheckSplit(path);
    CheckReplace(path, extension);
    CheckReplace(path, ".MAP");
    const std::string_view drive = input.Text();
    const std::string_view dir = input.Text();
    const std::string_view name = input.Text();
    const std::string_view ext = input.Text();
    CheckBuild(drive, dir, name, ext);
    return 0;
}

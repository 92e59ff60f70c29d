/*
 * Splits a path in one forward scan and joins the parts again by plain appending. Replacing an
 * extension runs the two in turn, so it also unifies mixed separators: "a\b/c.txt" with "bmp"
 * becomes "a\b\c.bmp". The display form of a name is separate and is not used in building paths.
 */
#include "pathutil/pathutil.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

size_t DrivePrefixLength(std::string_view path) { return path.size() >= 2 && path[1] == ':' ? 2 : 0; }

PathParts SplitPath(std::string_view path)
{
    PathParts parts;
    const size_t start = DrivePrefixLength(path);
    parts.drive = path.substr(0, start);
    size_t nameStart = start;
    size_t dot = std::string_view::npos;
    // Later hits overwrite earlier ones, so the last separator and the last dot after it win:
    // "a.b/c.d.e" gives "a.b/", "c.d" and ".e", and ".rc" an empty name.
    for (size_t i = start; i < path.size(); ++i) {
        if (IsSeparator(path[i])) {
            nameStart = i + 1;
            dot = std::string_view::npos;  // a dot in a directory is no extension
        } else if (path[i] == '.') {
            dot = i;
        }
    }
    parts.dir = path.substr(start, nameStart - start);
    if (dot == std::string_view::npos) {
        parts.name = path.substr(nameStart);
    } else {
        parts.name = path.substr(nameStart, dot - nameStart);
        parts.ext = path.substr(dot);
    }
    return parts;
}

std::string BuildPath(std::string_view drive, std::string_view dir, std::string_view name,
                      std::string_view ext)
{
    std::string path;
    path.reserve(drive.size() + dir.size() + name.size() + ext.size() + 1);
    if (!drive.empty()) {
        // Only the first character counts, so "C" and "C:" both give "C:".
        path += drive[0];
        path += ':';
    }
    char separator = 0;
    for (char c : dir) {
        if (IsSeparator(c)) {
            if (separator == 0)
                separator = c;
            path += separator;
        } else {
            path += c;
        }
    }
    path += name;
    if (!ext.empty()) {
        if (ext[0] != '.')
            path += '.';
        path += ext;
    }
    return path;
}

void ReplaceExtension(std::string& path, std::string_view extension)
{
    // The parts are strings of their own, not views, so path can be assigned while they are in
    // use.
    const PathParts parts = SplitPath(path);
    path = BuildPath(parts.drive, parts.dir, parts.name, extension);
}

std::string ShownName(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F; both bytes become one '?', while C2 A9
        // passes unchanged.
        const bool c1 = byte == 0xC2 && i + 1 < name.size() &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c1)
            ++i;
        shown += (byte < 0x20 || byte == 0x7F || c1) ? '?' : name[i];
    }
    return shown;
}

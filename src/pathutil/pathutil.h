// File names of an optional drive ("C:"), folders ending in '\' or '/', a
// name and an extension: split into those parts, join them back, and replace
// an extension. Any length; nothing is cut.
#pragma once

#include <string>
#include <string_view>

struct PathParts {
    std::string drive;  // "" or the first character and ':'
    std::string dir;    // up to and including the last '\' or '/'
    std::string name;   // up to the last '.' after that separator
    std::string ext;    // from that dot to the end, or ""
};

PathParts SplitPath(std::string_view path);

// 2 when the path opens with a drive prefix (any character before a colon
// in second place), else 0.
size_t DrivePrefixLength(std::string_view path);

// Writes each separator of dir as the first one dir holds; adds a dot in front
// of an extension that lacks one; an empty extension adds nothing.
std::string BuildPath(std::string_view drive, std::string_view dir, std::string_view name = {},
                      std::string_view ext = {});

// The path with its extension (if any) replaced by extension.
void ReplaceExtension(std::string& path, std::string_view extension);

// The name with each control character (C0, DEL, a C1 character in UTF-8)
// as '?': how a name is shown on a terminal, which it must not drive.
std::string ShownName(std::string_view name);

/*
 * Pins down how DOS-style paths are split, rebuilt and given a new extension, and how names are
 * shown on a terminal. The cases are tables of input and expected text covering mixed slashes,
 * drives, stray dots and empty parts. SplitPath is expected to leave the separators as they are,
 * while BuildPath and ReplaceExtension make them uniform.
 */
#include "pathutil/pathutil.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

struct ExtensionCase {
    const char* before;
    const char* extension;
    const char* after;
};

TEST(ReplaceExtension, GivesTheExpectedPathForEachForm)
{
    // Only a dot after the last separator starts an extension, and the last such dot counts: a.b/c
    // gains one, while .profile is all extension and is replaced whole. The separators all take
    // the form of the first, so a/b\c becomes a/b/c. A missing dot is added to the new extension,
    // but one already there is not doubled or trimmed, and an empty extension removes the old one.
    const ExtensionCase cases[] = {
        {"NORMAL", ".plu", "NORMAL.plu"},
        {"GRAYISH", ".plu", "GRAYISH.plu"},
        {"maps\\e1m1", ".MAP", "maps\\e1m1.MAP"},
        {"e1m1.map", ".MAP", "e1m1.MAP"},
        {"*.map", ".MAP", "*.MAP"},
        {"e1m1.*", ".MAP", "e1m1.MAP"},
        {"a:x.y.z", ".MAP", "a:x.y.MAP"},
        {"C:\\maps\\x.map", ".MAP", "C:\\maps\\x.MAP"},
        {"a/b\\c.d", ".MAP", "a/b/c.MAP"},
        {"a\\b/c", ".MAP", "a\\b\\c.MAP"},
        {"a.b/c", ".MAP", "a.b/c.MAP"},
        {"dir/", ".MAP", "dir/.MAP"},
        {"C:", ".MAP", "C:.MAP"},
        {"", ".MAP", ".MAP"},
        {".profile", ".MAP", ".MAP"},
        {"..", ".MAP", "..MAP"},
        {"x.", ".MAP", "x.MAP"},
        {"x.map", "MAP", "x.MAP"},
        {"x.map", "", "x"},
        {"x.map", ".", "x."},
        {"x", "..MAP", "x..MAP"},
        {"rev.2\\e1m1", ".MAP", "rev.2\\e1m1.MAP"},
        {"a//b\\\\c", ".MAP", "a//b//c.MAP"},
        {"x:y:z?.m", ".MAP", "x:y:z?.MAP"},
        {"MiXeD.Case", ".Ext", "MiXeD.Ext"},
    };
    for (const ExtensionCase& c : cases) {
        std::string path = c.before;
        ReplaceExtension(path, c.extension);
        EXPECT_EQ(path, c.after) << "path '" << c.before << "' extension '" << c.extension << "'";
    }
}

TEST(ReplaceExtension, KeepsPathsOfAnyLengthWhole)
{
    // The path is 5000 + 1 + 3000 + 4 = 8005 characters, so a fixed-size path buffer would cut it.
    std::string path = std::string(5000, 'd') + "\\" + std::string(3000, 'n') + ".old";
    ReplaceExtension(path, ".MAP");
    EXPECT_EQ(path, std::string(5000, 'd') + "\\" + std::string(3000, 'n') + ".MAP");
}

TEST(SplitPath, SeparatesDriveDirectoryNameAndExtension)
{
    // The four parts joined give the input back: the directory keeps both kinds of slash and its
    // trailing one, and the extension keeps its dot.
    const PathParts parts = SplitPath("c:\\maps.v1/sub\\e1m1.bak.map");
    EXPECT_EQ(parts.drive, "c:");
    EXPECT_EQ(parts.dir, "\\maps.v1/sub\\");
    EXPECT_EQ(parts.name, "e1m1.bak");
    EXPECT_EQ(parts.ext, ".map");

    const PathParts bare = SplitPath("e1m1");
    EXPECT_EQ(bare.drive, "");
    EXPECT_EQ(bare.dir, "");
    EXPECT_EQ(bare.name, "e1m1");
    EXPECT_EQ(bare.ext, "");

    // Any character before a colon in second place is a drive; a lone character is a name.
    EXPECT_EQ(SplitPath("9:x").drive, "9:");
    EXPECT_EQ(SplitPath("x").drive, "");
    EXPECT_EQ(SplitPath(":x").drive, "");
}

// Drive and directory alone give the prefix to put before a file name. For c:*.map that is c: with
// no slash added, since a slash would turn a path relative to the drive's current folder into one
// from its root.
TEST(BuildPath, DirectoryPrefixOfAPattern)
{
    const struct {
        const char* pattern;
        const char* prefix;
    } cases[] = {
        {"c:\\maps\\*", "c:\\maps\\"},
        {"maps/sub\\*.map", "maps/sub/"},
        {"c:*.map", "c:"},
        {"e1m1", ""},
        {"maps\\e1m1", "maps\\"},
        {"/abs/x", "/abs/"},
        {"a\\b/c/d", "a\\b\\c\\"},
    };
    for (const auto& c : cases) {
        const PathParts parts = SplitPath(c.pattern);
        EXPECT_EQ(BuildPath(parts.drive, parts.dir), c.prefix) << c.pattern;
    }
}

TEST(BuildPath, ExtensionGetsOneDotAndEmptyAddsNothing)
{
    EXPECT_EQ(BuildPath("", "", "n", "ext"), "n.ext");
    EXPECT_EQ(BuildPath("", "", "n", ".ext"), "n.ext");
    EXPECT_EQ(BuildPath("", "", "n", ""), "n");
    EXPECT_EQ(BuildPath("z:", "", "", ""), "z:");
}

}  // namespace

namespace {

// How names print on a terminal: control characters become '?', the rest
// (printable ASCII, UTF-8 letters) stays byte for byte.
TEST(ShownName, MasksControlCharactersOnly)
{
    // The inputs are std::string because one holds a NUL, which needs an explicit length. The csi
    // literal is split since 2 is a hex digit and would otherwise join the \x9b escape. C1
    // controls end at U+009F, so the no-break space U+00A0 just past them stays, and a final \xc2
    // must be handled without a following byte.
    const std::pair<std::string, std::string> cases[] = {
        {"e1m1.map", "e1m1.map"},
        {"a\nb.map", "a?b.map"},
        {"a\x1b[31mb.map", "a?[31mb.map"},
        {std::string("nul\0x", 5), "nul?x"},
        {"\t\r\x7f", "???"},
        {"csi\xc2\x9b" "2J", "csi?2J"},      // C1 control in UTF-8: one '?' for its two bytes
        {"caf\xc3\xa9.map", "caf\xc3\xa9.map"},  // a letter beyond ASCII stays
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"end\xc2", "end\xc2"},              // a lone lead byte is no control
        {"", ""},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(ShownName(name), shown) << name;
}

}  // namespace

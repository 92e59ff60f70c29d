// The Windows files layer: the directory search by attributes, read-only
// attributes, files other programs hold, replacement of a whole file, and
// names outside the ANSI code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/folder_search.h"
#include "platform/save.h"
#include "platform/update.h"
#include "platform/wide_win.h"
#include "win_support.h"

namespace {

// Runs the files layer on real files in scratch folders: pattern searches, opening for update,
// whole saves, save streams and refused names. Most tests lay out files, call the layer with a
// UTF-8 path, then check the result, the reason text and what is left on disk. Utf8 gives paths
// the form the layer takes, Found gathers what a search delivers, and Entries lists a folder so
// that a leftover temporary shows. The search tests share the entries that SearchFolder lays out
// before each of them.
std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Collects what a search delivers into a set, so the tests do not depend on the order in which the
// names come. A search without a match gives an empty set.
std::set<std::string> Found(const std::string& pattern)
{
    std::set<std::string> names;
    FileSearch search;
    // FindFirst already delivers a name, so it is taken before FindNext is asked for another.
    if (FindFirst(pattern, search)) {
        do
            names.insert(search.name);
        while (FindNext(search));
    }
    return names;
}

// The set compares with case, so a test that expects "B.MAP" also checks that a search gives the
// name back as it is stored, not as the pattern spells it.
std::set<std::string> Names(std::initializer_list<const char*> names)
{
    return {names.begin(), names.end()};
}

// Lists the bare names in a folder without the layer's own search, so hidden files are listed too.
// Comparing the whole list shows both a lost file and an extra one.
std::vector<std::filesystem::path> Entries(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        entries.push_back(entry.path().filename());
    // directory_iterator promises no order, and the vectors are compared element by element.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A folder with every kind of entry a DOS search with normal attributes
// must tell apart.
class SearchFolder : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // Made from scratch, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    std::string root = Utf8(scratch.path);
    void SetUp() override
    {
        // Three spellings of the extension test the comparison without case. a.mapx tests the end
        // of the pattern: Windows' own search can match it with *.map through its short 8.3 name.
        for (const char* name : {"a.map", "B.MAP", "c.Map", "hidden.map", "system.map", "a.mapx", "notes.txt"})
            WriteBytes(scratch.path / name, "bytes");
        AddAttributes(scratch.path / "hidden.map", FILE_ATTRIBUTE_HIDDEN);
        AddAttributes(scratch.path / "system.map", FILE_ATTRIBUTE_SYSTEM);
        // A folder whose name fits *.map, so only its kind can keep it out of a result.
        std::filesystem::create_directory(scratch.path / "folder.map");
        WriteBytes(scratch.path / "readonly.map", "bytes");
        // Set after the bytes are written, since a read-only file cannot be opened for writing.
        AddAttributes(scratch.path / "readonly.map", FILE_ATTRIBUTE_READONLY);
    }
};

TEST_F(SearchFolder, PatternsInAnyCaseFindOnlyNormalFiles)
{
    // Read-only counts as normal here, so readonly.map is found, while the hidden file, the system
    // file and the folder are not.
    const std::set<std::string> maps = Names({"a.map", "B.MAP", "c.Map", "readonly.map"});
    for (const char* pattern : {"\\*.map", "\\*.MAP", "\\*.mAp", "/*.map"})
        EXPECT_EQ(Found(root + pattern), maps) << pattern;
    // '?' stands for exactly one character, so readonly.map drops out although it fits *.map.
    EXPECT_EQ(Found(root + "\\?.map"), Names({"a.map", "B.MAP", "c.Map"}));
    // '*' may stand for nothing, so A.MAP* finds a.map as well as a.mapx.
    EXPECT_EQ(Found(root + "\\A.MAP*"), Names({"a.map", "a.mapx"}));
    // A name without wildcards goes through the same filter: the folder and the hidden file exist,
    // yet neither is found.
    EXPECT_EQ(Found(root + "\\folder.map"), Names({}));
    EXPECT_EQ(Found(root + "\\hidden.map"), Names({}));
    EXPECT_EQ(Found(root + "\\nothing*.map"), Names({}));
    EXPECT_EQ(Found(root + "\\no-such-folder\\*.map"), Names({}));
}

TEST_F(SearchFolder, DriveRelativeAndCurrentFolderPatterns)
{
    // The current folder belongs to the whole process. It is put back before the checks and before
    // the scratch folder goes, as Windows does not remove a folder that is some process's current
    // one.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path);
    const std::string drive = root.substr(0, 2);  // "C:": the current folder of that drive
    const std::set<std::string> inCurrent = Found("*.MAP");
    // With no separator after the colon, "C:*.MAP" means the drive's current folder and not its
    // root, so both searches must find the same names.
    const std::set<std::string> onDrive = Found(drive + "*.MAP");
    std::filesystem::current_path(previous);
    EXPECT_EQ(inCurrent, Names({"a.map", "B.MAP", "c.Map", "readonly.map"}));
    EXPECT_EQ(onDrive, inCurrent);
}

TEST_F(SearchFolder, FolderNamedLikeAMapIsNotAFile)
{
    OpenFile file;
    std::string reason;
    EXPECT_FALSE(FileOpenForUpdate(root + "\\folder.map", file, reason));
    EXPECT_EQ(reason, "not a regular file");
    EXPECT_FALSE(FileSave(root + "\\folder.map", {}, reason));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path / "folder.map"));
    uint8_t byte = 0;
    // Cleared so that the next check sees the text FileLoad sets, not the equal one left by the
    // save.
    reason.clear();
    EXPECT_EQ(FileLoad(root + "\\folder.map", {&byte, 1}, &reason), -1);
    EXPECT_EQ(reason, "not a regular file");
    EXPECT_EQ(FileLoad(root + "\\missing.map", {&byte, 1}, &reason), -1);
    EXPECT_NE(reason, "");
    // reason still held this very text from the load before, so the check also shows that the
    // failing load wrote a cause of its own.
    EXPECT_NE(reason, "not a regular file");
}

TEST(WindowsFiles, ReadOnlyAttributeIsNeverCleared)
{
    ScratchFolder scratch;
    const auto path = scratch.path / "ro.map";
    WriteBytes(path, "old content");
    AddAttributes(path, FILE_ATTRIBUTE_READONLY);
    OpenFile file;
    std::string reason;
    EXPECT_FALSE(FileOpenForUpdate(Utf8(path), file, reason));
    EXPECT_EQ(reason, "read-only file");
    const std::string table = "new table";
    // A save replaces the file instead of writing into it, so it has to respect the attribute by
    // itself. The checks below want the refusal to leave the attribute, the content and the folder
    // as they were.
    EXPECT_FALSE(FileSave(Utf8(path), {reinterpret_cast<const uint8_t*>(table.data()), table.size()}, reason));
    EXPECT_EQ(reason, "read-only file");
    EXPECT_TRUE(HasAttributes(path, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ReadBytes(path), "old content");
    EXPECT_EQ(Entries(scratch.path), std::vector<std::filesystem::path>{"ro.map"});
}

TEST(WindowsFiles, FileHeldWithoutSharingFailsWithItsReason)
{
    ScratchFolder scratch;
    const auto path = scratch.path / "held.map";
    WriteBytes(path, "old content");
    // Share mode 0 makes other opens of the file for reading or writing fail for as long as this
    // handle is open.
    HeldFile other(path, 0);
    ASSERT_NE(other.handle, INVALID_HANDLE_VALUE);
    OpenFile file;
    std::string reason;
    EXPECT_FALSE(FileOpenForUpdate(Utf8(path), file, reason));
    EXPECT_TRUE(reason.starts_with("cannot open for writing: ")) << reason;
    // The prefix alone is not enough: a cause must follow it.
    EXPECT_GT(reason.size(), std::string("cannot open for writing: ").size());

    const std::string table = "new table";
    EXPECT_FALSE(FileSave(Utf8(path), {reinterpret_cast<const uint8_t*>(table.data()), table.size()}, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Entries(scratch.path), std::vector<std::filesystem::path>{"held.map"}) << "temporary left behind";
    // Closed by hand before the content is read, since ReadBytes could not open the file while it
    // is held without sharing.
    CloseHandle(other.handle);
    other.handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(ReadBytes(path), "old content");
}

TEST(WindowsFiles, UpdateInPlaceWhileOthersRead)
{
    ScratchFolder scratch;
    const auto path = scratch.path / "shared.map";
    WriteBytes(path, "0123456789");
    // The reader has to allow writing in its share mode, or the open for update below would fail.
    HeldFile reader(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(reader.handle, INVALID_HANDLE_VALUE);
    OpenFile file;
    std::string reason;
    ASSERT_TRUE(FileOpenForUpdate(Utf8(path), file, reason)) << reason;
    EXPECT_EQ(file.length, 10);
    const uint8_t trailer[4] = {'A', 'B', 'C', 'D'};
    // Four bytes at offset 6 cover 6 to 9, the last four of ten, so the length stays 10 and "6789"
    // becomes "ABCD".
    ASSERT_TRUE(FileWriteAt(file, 6, trailer, reason)) << reason;
    uint8_t back[10] = {};
    EXPECT_EQ(FileReadAt(file, 0, back, reason), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 10), "012345ABCD");
    // Ten bytes are asked for from offset 8 and only two are left; the result is the count read,
    // not a failure.
    EXPECT_EQ(FileReadAt(file, 8, back, reason), 2) << "a read past the end is short";
    EXPECT_TRUE(FileClose(file, reason)) << reason;
    EXPECT_EQ(ReadBytes(path), "012345ABCD");
}

// Another program may write the open file (it is shared for writing); its
// write shows in the change times even when the length stays, and taking
// the status again makes the file the same as opened once more.
TEST(WindowsFiles, WriteByAnotherHandleShowsSinceOpened)
{
    ScratchFolder scratch;
    const auto path = scratch.path / "edited.map";
    WriteBytes(path, "0123456789");
    // A write in the same tick as the first one could leave the time unchanged, and the Changed
    // expected below would not show.
    Sleep(50);  // the file's times move in clock ticks
    OpenFile file;
    std::string reason;
    ASSERT_TRUE(FileOpenForUpdate(Utf8(path), file, reason)) << reason;
    EXPECT_EQ(FileSinceOpened(file, reason), SinceOpened::Same);
    HANDLE other = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    // The new handle starts at offset 0, so this replaces the first byte and the length stays 10:
    // only the times can tell.
    ASSERT_TRUE(WriteFile(other, "X", 1, &put, nullptr));
    CloseHandle(other);
    EXPECT_EQ(FileSinceOpened(file, reason), SinceOpened::Changed);
    // From here on the file is compared with its state after the "X", so the earlier change no
    // longer counts.
    ASSERT_TRUE(FileRetakeStatus(file, reason)) << reason;
    EXPECT_EQ(FileSinceOpened(file, reason), SinceOpened::Same);
    // With append access alone, Windows puts the bytes at the end of the file. The length goes
    // from 10 to 12, and that is reported as LengthChanged rather than plain Changed.
    HANDLE appender = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(appender, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteFile(appender, "ab", 2, &put, nullptr));
    CloseHandle(appender);
    EXPECT_EQ(FileSinceOpened(file, reason), SinceOpened::LengthChanged);
    EXPECT_TRUE(FileClose(file, reason)) << reason;
    EXPECT_EQ(ReadBytes(path), "X123456789ab");
}

TEST(WindowsFiles, SaveReplacesWholeAndKeepsAttributes)
{
    ScratchFolder scratch;
    const auto path = scratch.path / "NORMAL.plu";
    // Much longer than the second content, so a save that wrote over the old file without cutting
    // it would leave a tail of these bytes.
    const std::string first(70000, '\x11');
    std::string reason;
    ASSERT_TRUE(FileSave(Utf8(path), {reinterpret_cast<const uint8_t*>(first.data()), first.size()}, reason))
        << reason;
    EXPECT_EQ(ReadBytes(path), first);
    AddAttributes(path, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
    const std::string second = "short\n\r\n\x1a";  // binary: no line end is translated
    ASSERT_TRUE(FileSave(Utf8(path), {reinterpret_cast<const uint8_t*>(second.data()), second.size()}, reason))
        << reason;
    EXPECT_EQ(ReadBytes(path), second);
    // The save puts a new file under the old name, so the hidden attribute has to be carried over
    // to it.
    EXPECT_TRUE(HasAttributes(path, FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(Entries(scratch.path), std::vector<std::filesystem::path>{"NORMAL.plu"});
    uint8_t buffer[16] = {};
    // The content is 9 bytes and the buffer 16: a file shorter than the buffer loads whole, and
    // its own length is returned.
    EXPECT_EQ(FileLoad(Utf8(path), buffer), static_cast<int64_t>(second.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), second.size()), second);
}

// A save stream that does not end in a whole, promised content leaves the
// old file as it was and no new file beside it.
TEST(WindowsFiles, SaveStreamThatFallsShortLeavesTheOldFile)
{
    // One way for a stream to end: the pieces are written in turn, then committed if commit is
    // set, or else just dropped.
    struct Case {
        const char* name;
        int64_t promised;
        std::vector<std::string> pieces;
        bool commit;
        const char* reason;  // of the failing call; "" when none fails before the end
    };
    // "fewer" gives 3 of 6 bytes, which only the commit can notice. In "more", the 3 bytes of
    // "new" fit into 4 and "er" makes 5, so the second write fails and no commit is tried.
    const Case cases[] = {
        {"abandoned", 6, {"new"}, false, ""},
        {"fewer", 6, {"new"}, true, "fewer bytes than the size promised"},
        {"more", 4, {"new", "er"}, true, "more bytes than the size promised"},
    };
    for (const Case& c : cases) {
        ScratchFolder scratch;
        const auto path = scratch.path / "GRAY.plu";
        WriteBytes(path, "old content");
        std::string reason;
        bool ok = true;
        {
            // Lives in a block of its own, so that it is destroyed before the folder is checked:
            // an uncommitted stream must have removed its temporary by then.
            SaveStream save;
            ASSERT_TRUE(SaveBegin(Utf8(path), c.promised, save, reason)) << c.name << ": " << reason;
            // No piece is written after a failure, so reason keeps the text of the call that
            // failed first.
            for (const std::string& piece : c.pieces)
                ok = ok && SaveWrite(save, {reinterpret_cast<const uint8_t*>(piece.data()), piece.size()}, reason);
            if (ok && c.commit)
                ok = SaveCommit(save, reason);
        }
        EXPECT_EQ(ok, std::string(c.reason).empty()) << c.name;
        if (!ok) {
            EXPECT_EQ(reason, c.reason) << c.name;
        }
        EXPECT_EQ(ReadBytes(path), "old content") << c.name;
        EXPECT_EQ(Entries(scratch.path), std::vector<std::filesystem::path>{"GRAY.plu"}) << c.name;
    }
}

TEST(WindowsFiles, SaveStreamInPiecesReplacesTheFile)
{
    ScratchFolder scratch;
    const auto path = scratch.path / "trans.tlu";
    WriteBytes(path, "old");
    std::string reason;
    SaveStream save;
    ASSERT_TRUE(SaveBegin(Utf8(path), 65536, save, reason)) << reason;
    // 16 pieces of 4096 bytes make exactly the 65536 promised. Were a CR added to each line feed,
    // the count would double and break the promise.
    const std::string piece(4096, '\n');  // binary: no CR is added
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(SaveWrite(save, {reinterpret_cast<const uint8_t*>(piece.data()), piece.size()}, reason)) << reason;
    EXPECT_EQ(ReadBytes(path), "old") << "the old file stays until the commit";
    ASSERT_TRUE(SaveCommit(save, reason)) << reason;
    EXPECT_EQ(ReadBytes(path), std::string(65536, '\n'));
    EXPECT_EQ(Entries(scratch.path), std::vector<std::filesystem::path>{"trans.tlu"});
    // A successful commit ends the stream, so a second one must fail with a reason and not touch
    // the new file.
    EXPECT_FALSE(SaveCommit(save, reason)) << "the save is over";
    EXPECT_EQ(reason, "no save in progress");
}

// After its trailer is written a map must still be the file that was read:
// the same file under its name, with the same length.
TEST(WindowsFiles, OpenFileKnowsWhenItIsNoLongerAsOpened)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture; they get both paths as
        // arguments.
        void (*change)(const std::filesystem::path& map, const std::filesystem::path& other);
        bool still;
    };
    // Only identity and length count here. "first MAP" has the 9 bytes of "first map" and passes,
    // unlike in FileSinceOpened, where a write of the same length shows; 10 bytes or 5 do not
    // pass.
    const Case cases[] = {
        {"unchanged", [](const auto&, const auto&) {}, true},
        {"rewritten, same length", [](const auto& map, const auto&) { WriteBytes(map, "first MAP"); }, true},
        {"grown", [](const auto& map, const auto&) { WriteBytes(map, "first map!"); }, false},
        {"cut", [](const auto& map, const auto&) { WriteBytes(map, "first"); }, false},
        {"renamed over",
         [](const auto& map, const auto& other) {
             // other.map is 9 bytes long too, so the length cannot give the exchange away: only
             // the file's identity can.
             MoveFileExW(other.c_str(), map.c_str(), MOVEFILE_REPLACE_EXISTING);
         },
         false},
        {"removed", [](const auto& map, const auto&) { std::filesystem::remove(map); }, false},
    };
    for (const Case& c : cases) {
        ScratchFolder scratch;
        const auto map = scratch.path / "e1m1.map";
        const auto other = scratch.path / "other.map";
        WriteBytes(map, "first map");
        WriteBytes(other, "other map");  // the same length
        OpenFile file;
        std::string reason;
        ASSERT_TRUE(FileOpenForUpdate(Utf8(map), file, reason)) << reason;
        EXPECT_EQ(file.length, 9);
        // Closed, so that another program may change the name; the identity stays.
        ASSERT_TRUE(FileClose(file, reason)) << reason;
        c.change(map, other);
        // Asked after FileClose, so the answer has to come from what the OpenFile kept and from
        // the file now under that name, if there is one.
        EXPECT_EQ(FileStillAsOpened(file), c.still) << c.name;
    }
}

// One reading of a folder serves every search of it through the same cache:
// a file made after the first search is not seen through that cache.
TEST_F(SearchFolder, CachedFolderIsReadOnce)
{
    FolderCache cache;
    FileSearch first;
    ASSERT_TRUE(FindFirst(root + "\\*.map", first, cache));
    // This search stops after its first name, so it is ended by hand; the cache stays for the
    // second one.
    FindEnd(first);
    WriteBytes(scratch.path / "late.map", "bytes");
    std::set<std::string> names;
    FileSearch second;
    // The pattern differs in case from the first, but the folder is the same, so the cached
    // reading must serve it.
    if (FindFirst(root + "\\*.MAP", second, cache)) {
        do
            names.insert(second.name);
        while (FindNext(second));
    }
    EXPECT_EQ(names, Names({"a.map", "B.MAP", "c.Map", "readonly.map"}));
    // Also proves that late.map exists and can be found, so its absence above is due to the cache
    // alone.
    EXPECT_TRUE(Found(root + "\\late.map").contains("late.map")) << "a search without a cache reads anew";
}

TEST(WindowsFiles, SaveIntoAMissingFolderFails)
{
    ScratchFolder scratch;
    std::string reason;
    const uint8_t byte = 1;
    // The save does not create the folder; it fails with the same opening words as a file that
    // cannot be opened for update.
    EXPECT_FALSE(FileSave(Utf8(scratch.path / "missing" / "trans.tlu"), {&byte, 1}, reason));
    EXPECT_TRUE(reason.starts_with("cannot open for writing: ")) << reason;
}

TEST(WindowsFiles, NamesOutsideTheAnsiCodePage)
{
    ScratchFolder scratch;
    // Cyrillic, the euro sign and a Greek letter together: no single-byte Windows code page holds
    // them all, so a step through one would lose letters.
    const std::string name = "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0-\xe2\x82\xac-\xce\xa9.map";  // карта-€-Ω.map
    // The u8string marks the bytes as UTF-8, whatever encoding the library assumes for plain char.
    const std::filesystem::path path = scratch.path / std::filesystem::path(std::u8string(name.begin(), name.end()));
    WriteBytes(path, "payload!");
    const std::string root = Utf8(scratch.path);
    EXPECT_EQ(Found(root + "\\*.MAP"), std::set<std::string>{name});
    OpenFile file;
    std::string reason;
    ASSERT_TRUE(FileOpenForUpdate(root + "\\" + name, file, reason)) << reason;
    EXPECT_EQ(file.length, 8);
    // Closed first, because the save below replaces the file of this same name.
    FileClose(file, reason);
    const std::string saved = "table";
    ASSERT_TRUE(FileSave(root + "\\" + name, {reinterpret_cast<const uint8_t*>(saved.data()), saved.size()}, reason));
    EXPECT_EQ(ReadBytes(path), "table");
}

TEST(WindowsFiles, MissingFileReasonsNameTheCause)
{
    ScratchFolder scratch;
    OpenFile file;
    std::string reason;
    EXPECT_FALSE(FileOpenForUpdate(Utf8(scratch.path / "none.map"), file, reason));
    EXPECT_TRUE(reason.starts_with("cannot open: ")) << reason;
    // Windows ends its system messages with CR LF; the reason must stay on one line, so they have
    // to be cut off.
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    EXPECT_EQ(reason.find('\r'), std::string::npos);
}


// Names that start with '.' are hidden on every system: a search never
// lists them, even on a file system where they carry no hidden attribute.
TEST_F(SearchFolder, NamesStartingWithADotAreNeverFound)
{
    WriteBytes(scratch.path / ".b.MAP", "bytes");
    WriteBytes(scratch.path / ".map", "bytes");
    // "*" leaves out the two dot names along with the hidden file, the system file and the folder,
    // so six of the entries remain.
    EXPECT_EQ(Found(root + "\\*"), Names({"a.map", "B.MAP", "c.Map", "a.mapx", "notes.txt", "readonly.map"}));
    EXPECT_EQ(Found(root + "\\*.map"), Names({"a.map", "B.MAP", "c.Map", "readonly.map"}));
    EXPECT_EQ(Found(root + "\\.b.map"), Names({}));
}

// Letters of every script without case, as Windows compares names, and
// '?' for one character however many bytes it takes.
TEST(WindowsFiles, SearchComparesNamesAsWindowsDoes)
{
    ScratchFolder scratch;
    const std::string root = Utf8(scratch.path);
    // A hex escape runs on for as long as hex digits follow. Here 'r', '.' or another backslash
    // comes next, so each stays one byte; mind this when changing a name.
    const std::string upperAe = "\xC3\x84rger.map";     // Ärger.map
    const std::string cyrillic = "\xD0\x9A\xD0\x90.map";  // КА.map
    const std::string clef = "\xF0\x9D\x84\x9E.map";    // U+1D11E, a surrogate pair in UTF-16
    for (const std::string& name : {upperAe, cyrillic, clef})
        WriteBytes(scratch.path / std::filesystem::path(std::u8string(name.begin(), name.end())), "bytes");
    const struct {
        std::string pattern;
        std::set<std::string> found;
    } cases[] = {
        {"\xC3\xA4rger.map", {upperAe}},      // ärger.map
        {"\xC3\xA4RGER", {}},                 // no extension added here: that is reseal's
        {"?rger.map", {upperAe}},             // one character, two bytes
        {"??rger.map", {}},
        {"\xD0\xBA\xD0\xB0.MAP", {cyrillic}}, // ка.MAP
        {"\xC3\xA4rg?r.map", {upperAe}},      // ärg?r.map: without case beside a wildcard too
        {"\xD0\xBA*", {cyrillic}},            // к*
        {"??.map", {cyrillic}},
        {"?.map", {clef}},                    // one character, two UTF-16 units
        {"*.MAP", {upperAe, cyrillic, clef}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Found(root + "\\" + c.pattern), c.found) << c.pattern;
}

TEST(WindowsFiles, DeviceNamesAreKnownByTheNameAlone)
{
    // What counts is the last part of the path, up to its dot and without trailing spaces: "CON
    // .map" is CON, while "con\e1m1.map" is just a file in a folder. COM and LPT take one digit
    // from 1 to 9, so COM0 and COM10 are files, and a superscript one counts as a digit too. A
    // pipe path is a device whatever its last part.
    const struct {
        const char* path;
        bool device;
    } cases[] = {
        {"CON.MAP", true},     {"nul.map", true},        {"COM1.MAP", true},   {"CONIN$.map", true},
        {"conout$", true},     {"sub\\Aux.pal", true},   {"C:prn", true},      {"lpt9.plu", true},
        {"CON .map", true},    {"\\\\.\\pipe\\x", true}, {"COM0.MAP", false},  {"COM10.map", false},
        {"CONSOLE.map", false}, {"ACON.map", false},     {"e1m1.map", false},  {"con\\e1m1.map", false},
        {"LPT\xC2\xB9.map", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDeviceName(c.path), c.device) << c.path;
}

// CON.MAP and its kind name a device in every folder: one reason, and the
// device is never opened (the console would take a table's bytes).
TEST(WindowsFiles, DeviceNamesAreRefusedWithOneReason)
{
    ScratchFolder scratch;
    const std::string root = Utf8(scratch.path) + "\\";
    const std::string table = "new table";
    for (const char* name : {"CON.MAP", "nul.map", "COM1.MAP", "CONIN$.map"}) {
        std::string reason;
        uint8_t byte = 0;
        EXPECT_EQ(FileLoad(root + name, {&byte, 1}, &reason), -1) << name;
        EXPECT_EQ(reason, "a device name, not a file") << name;
        // Cleared before each call, since the same text is expected from all three and an old one
        // would hide a call that set none.
        reason.clear();
        EXPECT_FALSE(FileSave(root + name, {reinterpret_cast<const uint8_t*>(table.data()), table.size()}, reason))
            << name;
        EXPECT_EQ(reason, "a device name, not a file") << name;
        // A map: reseal's open for repair.
        reason.clear();
        OpenFile map;
        EXPECT_FALSE(FileOpenForUpdate(root + name, map, reason)) << name;
        EXPECT_EQ(reason, "a device name, not a file") << name;
    }
    // Neither a file of such a name nor a temporary may have been made on the way to the refusal.
    EXPECT_EQ(Entries(scratch.path), std::vector<std::filesystem::path>{});
}

// Another program holding the old file (no sharing) is named as the cause,
// not a missing permission.
TEST(WindowsFiles, SaveOverAFileInUseSaysSo)
{
    ScratchFolder scratch;
    const auto path = scratch.path / "GRAY.plu";
    WriteBytes(path, "old gray");
    // Without any sharing the old file can be neither opened nor replaced, so the save fails
    // however free the folder is. The exact text is checked here, where the earlier test of a held
    // file asks only for some reason.
    HeldFile other(path, 0);
    ASSERT_NE(other.handle, INVALID_HANDLE_VALUE);
    const std::string table = "new table";
    std::string reason;
    EXPECT_FALSE(FileSave(Utf8(path), {reinterpret_cast<const uint8_t*>(table.data()), table.size()}, reason));
    EXPECT_EQ(reason, "cannot replace: in use by another program");
    EXPECT_EQ(Entries(scratch.path), std::vector<std::filesystem::path>{"GRAY.plu"}) << "temporary left behind";
    CloseHandle(other.handle);
    other.handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(ReadBytes(path), "old gray");
}

}  // namespace

// The Windows programs end to end: reseal.exe and huemill.exe run as child
// processes in scratch folders, their output captured in files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "reseal/crc32.h"
#include "win_support.h"
#include "support/samples.h"

namespace fs = std::filesystem;

namespace {

// The payload followed by a trailer that is wrong, and the trailer that is right.
struct Map {
    // Both strings have the same length and differ only in the last four bytes, so comparing a
    // file with sealed also proves that the payload was left alone.
    std::string broken;
    std::string sealed;
};

// Size and seed fix the contents, so different seeds give tests maps that cannot be mistaken for
// one another.
Map MakeMap(size_t size, uint8_t seed)
{
    std::string payload(size, '\0');
    // With seed 1 the bytes start 7, 138, 13 (269 cut to 8 bits). i * 131 alone would repeat after
    // 256 bytes; adding i >> 8 makes each block differ from the one before.
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    const uint32_t crc = Crc32({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
    Map map{payload + std::string("\xDE\xAD\xBE\xEF", 4), payload};
    // The trailer is stored low byte first: a CRC of 0xCBF43926 is appended as 26 39 F4 CB.
    for (int i = 0; i < 4; ++i)
        map.sealed += static_cast<char>(crc >> (8 * i));
    return map;
}

// Every line ends in CR LF, as Windows programs write text.
bool AllLinesEndInCrLf(const std::string& text)
{
    // The test for position 0 comes first because text[at - 1] would otherwise reach before the
    // string.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r')
            return false;
    // The loop sees only lines that have an LF. "a\r\nb" passes it and fails here for its
    // unfinished last line, and empty output fails as well.
    return !text.empty() && text.ends_with("\r\n");
}

// Runs reseal.exe in the scratch folder unless a test names another one; an empty path stands for
// the default.
class ResealExe : public ::testing::Test {
protected:
    ScratchFolder scratch;
    ProgramRun Reseal(const std::vector<std::wstring>& args, const fs::path& in = {})
    {
        return RunProgram(in.empty() ? scratch.path : in, RESEAL_PATH, args);
    }
};

TEST_F(ResealExe, WildcardsInAnyCaseRepairEveryMatch)
{
    const Map a = MakeMap(1000, 1), b = MakeMap(70000, 2);
    WriteBytes(scratch.path / "a.map", a.broken);
    WriteBytes(scratch.path / "B.MAP", b.broken);
    WriteBytes(scratch.path / "other.txt", "text");
    for (const wchar_t* pattern : {L"*.MaP", L"*", L"?.map"}) {
        // The round before has repaired both maps, so they are broken again; otherwise this
        // pattern would have nothing to prove.
        WriteBytes(scratch.path / "a.map", a.broken);
        WriteBytes(scratch.path / "B.MAP", b.broken);
        const ProgramRun run = Reseal({pattern});
        EXPECT_EQ(run.status, 0) << run.out;
        // The leading CR LF pins the name to the start of a line, so it cannot match as the tail
        // of a longer name. It also requires some line before it.
        EXPECT_NE(run.out.find("\r\na.map: CRC fixed.\r\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\r\nB.MAP: CRC fixed.\r\n"), std::string::npos) << run.out;
        EXPECT_TRUE(AllLinesEndInCrLf(run.out)) << run.out;
        EXPECT_EQ(ReadBytes(scratch.path / "a.map"), a.sealed);
        EXPECT_EQ(ReadBytes(scratch.path / "B.MAP"), b.sealed);
    }
    EXPECT_EQ(ReadBytes(scratch.path / "other.txt"), "text") << "'*' takes the .MAP extension";
}

TEST_F(ResealExe, FolderGivenWithBackslashOrSlash)
{
    fs::create_directory(scratch.path / "maps");
    const Map map = MakeMap(4096, 3);
    for (const std::wstring prefix : {L"maps\\", L"maps/"}) {
        WriteBytes(scratch.path / "maps" / "e1m1.map", map.broken);
        // The name lacks its extension and differs in case from the file on disk.
        const ProgramRun run = Reseal({prefix + L"E1M1"});
        EXPECT_EQ(run.status, 0) << run.out;
        // Copying character by character is right only for ASCII, which both prefixes are.
        const std::string shown(prefix.begin(), prefix.end());
        // The folder is shown as typed, slash or backslash, but the file name as it is on disk:
        // maps/E1M1 is reported as maps/e1m1.map.
        EXPECT_NE(run.out.find("\r\n" + shown + "e1m1.map: CRC fixed.\r\n"), std::string::npos) << run.out;
        EXPECT_EQ(ReadBytes(scratch.path / "maps" / "e1m1.map"), map.sealed);
    }
}

TEST_F(ResealExe, NameNotFoundFailsWithStatusOne)
{
    fs::create_directory(scratch.path / "empty.map");  // a folder named like a map is no map
    const Map map = MakeMap(100, 4);
    WriteBytes(scratch.path / "real.map", map.broken);
    // The two names that fail come first, so the repair of real.map shows that the run went on
    // after them. The status still reports the failures.
    const ProgramRun run = Reseal({L"nothing", L"empty.map", L"real"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("\r\nnothing not found\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\r\nempty.map not found\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\r\nreal.map: CRC fixed.\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(scratch.path / "real.map"), map.sealed) << "one failure does not stop the others";
}

TEST_F(ResealExe, ReadOnlyMapIsLeftAsItWas)
{
    const Map map = MakeMap(2048, 5);
    // The map is broken on purpose: with a right trailer, unchanged bytes would not show whether
    // reseal had tried to write.
    WriteBytes(scratch.path / "ro.map", map.broken);
    AddAttributes(scratch.path / "ro.map", FILE_ATTRIBUTE_READONLY);
    const ProgramRun run = Reseal({L"ro.map"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("\r\nro.map: read-only file\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(scratch.path / "ro.map"), map.broken);
    EXPECT_TRUE(HasAttributes(scratch.path / "ro.map", FILE_ATTRIBUTE_READONLY));
}

TEST_F(ResealExe, MapHeldWithoutSharingFailsAtOnceWithItsReason)
{
    const Map map = MakeMap(2048, 6);
    WriteBytes(scratch.path / "held.map", map.broken);
    // Kept open across the run, so reseal meets the file while another process has it.
    HeldFile other(scratch.path / "held.map", 0);
    ASSERT_NE(other.handle, INVALID_HANDLE_VALUE);
    const ProgramRun run = Reseal({L"held.map"});
    EXPECT_EQ(run.status, 1) << run.out;
    // Only the fixed part is compared, since the system's reason that follows can vary with the
    // language of Windows.
    EXPECT_NE(run.out.find("\r\nheld.map: cannot open for writing: "), std::string::npos) << run.out;
    EXPECT_TRUE(AllLinesEndInCrLf(run.out)) << run.out;
    // Closed before the file is read back, as the open handle would keep this process out too. The
    // member is then marked invalid so that the old handle value is not used again.
    CloseHandle(other.handle);
    other.handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(ReadBytes(scratch.path / "held.map"), map.broken);
}

// A map named twice is repaired twice, as on Linux: by two names for one
// path, by two spellings of it, by two patterns. Named 300 times the run
// lasts long enough for helper threads, which must never open it at once.
TEST_F(ResealExe, MapNamedTwiceIsRepairedTwice)
{
    fs::create_directory(scratch.path / "sub");
    const Map map = MakeMap(3000, 8);
    // The third pair names one file by two different path strings, so comparing the arguments as
    // text would not reveal that they are the same map.
    const std::vector<std::vector<std::wstring>> lists = {
        {L"e1m1", L"e1m1.map"}, {L"*.map", L"*.MAP"}, {L"e1m1", L"sub\\..\\e1m1"}};
    for (const std::vector<std::wstring>& args : lists) {
        // Broken again for each list. The second repair in a run then meets a map that is already
        // right and must still succeed.
        WriteBytes(scratch.path / "e1m1.map", map.broken);
        const ProgramRun run = Reseal(args);
        EXPECT_EQ(run.status, 0) << run.out;
        // Two names give two reports; the third line is the one printed besides them.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
        EXPECT_EQ(run.out.find("Sharing violation"), std::string::npos) << run.out;
        EXPECT_EQ(ReadBytes(scratch.path / "e1m1.map"), map.sealed);
    }
    std::vector<std::wstring> many;
    // 150 rounds of two spellings make 300 names for a single file.
    for (int i = 0; i < 150; ++i) {
        many.push_back(L"e1m1");
        many.push_back(L"sub\\..\\E1M1.map");
    }
    WriteBytes(scratch.path / "e1m1.map", map.broken);
    const ProgramRun run = Reseal(many);
    EXPECT_EQ(run.status, 0) << run.out;
    size_t fixed = 0;
    for (size_t at = run.out.find(": CRC fixed.\r\n"); at != std::string::npos; at = run.out.find(": CRC fixed.\r\n", at + 1))
        ++fixed;
    // Had two threads opened the map at once and one been refused, its line would report a failure
    // and the count would fall below 300.
    EXPECT_EQ(fixed, many.size()) << run.out;
    EXPECT_EQ(ReadBytes(scratch.path / "e1m1.map"), map.sealed);
}

TEST_F(ResealExe, NameOutsideTheAnsiCodePage)
{
    const std::string name = "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0-\xe2\x82\xac.map";  // карта-€.map
    // The bytes are UTF-8 and pass through u8string so that the path does not read them in the
    // ANSI code page.
    const fs::path path = scratch.path / fs::path(std::u8string(name.begin(), name.end()));
    const Map map = MakeMap(512, 7);
    WriteBytes(path, map.broken);
    const ProgramRun run = Reseal({path.filename().wstring()});
    EXPECT_EQ(run.status, 0) << run.out;
    // The name went in as UTF-16 on the command line and must come out as the same UTF-8 bytes,
    // without question marks or substitutes.
    EXPECT_NE(run.out.find("\r\n" + name + ": CRC fixed.\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(path), map.sealed);
}

// The folder search's rules on Windows: names starting with '.' are never
// found (as on Linux), letters of every script match without case and '?'
// is one character, as dir matches them.
TEST_F(ResealExe, PatternsMatchAsWindowsDoes)
{
    const Map a = MakeMap(600, 8), dot = MakeMap(700, 9), upper = MakeMap(800, 10);
    const std::string aerger = "\xC3\x84rger.map";  // Ärger.map
    const fs::path aergerPath = scratch.path / fs::path(std::u8string(aerger.begin(), aerger.end()));
    // Three sizes and seeds keep the maps apart. The dotted name has a matching extension, so only
    // its first character can keep it out of the search for '*'.
    WriteBytes(scratch.path / "a.map", a.broken);
    WriteBytes(scratch.path / ".b.MAP", dot.broken);
    WriteBytes(aergerPath, upper.broken);
    ProgramRun run = Reseal({L"*"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find(".b.MAP"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(scratch.path / ".b.MAP"), dot.broken);
    EXPECT_EQ(ReadBytes(scratch.path / "a.map"), a.sealed);
    EXPECT_EQ(ReadBytes(aergerPath), upper.sealed);
    // The file starts with a capital letter that takes two bytes in UTF-8 but one UTF-16 unit. '?'
    // must cover it whole, and the lower-case patterns need case folding beyond ASCII.
    for (const std::wstring pattern : {L"\u00e4rger", L"?rger.map", L"\u00c4RGER.MAP", L"\u00e4rg?r"}) {
        WriteBytes(aergerPath, upper.broken);
        run = Reseal({pattern});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("\r\n" + aerger + ": CRC fixed.\r\n"), std::string::npos) << run.out;
        EXPECT_EQ(ReadBytes(aergerPath), upper.sealed);
    }
}

// trans.tlu has to stay first: the size check below treats index 0 apart and expects the other
// seven to be of equal size.
const char* const kTables[] = {"trans.tlu",  "NORMAL.plu", "INVERSE.plu", "BEAST.plu",
                               "WATER.plu",  "SCOPE.plu",  "GRAY.plu",    "GRAYISH.plu"};

// Supplies only the inputs and does not run huemill, because several tests must first plant a
// table or remove an input.
class HuemillExe : public ::testing::Test {
protected:
    ScratchFolder scratch;
    void SetUp() override
    {
        CopySampleInputs(scratch.path);
    }
};

TEST_F(HuemillExe, WritesEveryTableAndCrLfMessages)
{
    const ProgramRun run = RunProgram(scratch.path, HUEMILL_PATH, {L"64", L"96"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(fs::file_size(scratch.path / "trans.tlu"), 65536u);
    // The first argument is the number of rows: 64 rows of 256 entries are 16384 bytes. trans.tlu
    // does not depend on it and has 256 times 256.
    for (size_t i = 1; i < std::size(kTables); ++i)
        EXPECT_EQ(fs::file_size(scratch.path / kTables[i]), 64u * 256u) << kTables[i];
    EXPECT_TRUE(AllLinesEndInCrLf(run.out)) << run.out;
    EXPECT_NE(run.out.find("\r\nBuilding GRAYISH palette lookup table\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    // Nothing but the inputs and the tables: no temporary file is left.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(scratch.path))
        entries += entry.is_regular_file() ? 1 : 0;
    // Two inputs and eight tables make 10. Anything else written to this folder, such as captured
    // output, would upset the count.
    EXPECT_EQ(entries, 2 + std::size(kTables));
}

TEST_F(HuemillExe, ReadOnlyTableIsKeptAndTheRunFails)
{
    // Different in size and content from a real table, so an overwrite could not go unnoticed.
    WriteBytes(scratch.path / "GRAY.plu", "old gray");
    AddAttributes(scratch.path / "GRAY.plu", FILE_ATTRIBUTE_READONLY);
    const ProgramRun run = RunProgram(scratch.path, HUEMILL_PATH, {L"64", L"96"});
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Cannot write GRAY.plu: read-only file"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(scratch.path / "GRAY.plu"), "old gray");
    EXPECT_TRUE(HasAttributes(scratch.path / "GRAY.plu", FILE_ATTRIBUTE_READONLY));
    // A table that cannot be written makes the run fail but does not end it.
    EXPECT_EQ(fs::file_size(scratch.path / "GRAYISH.plu"), 64u * 256u) << "the other tables are still saved";
}

// A failed load reported on the debug channel as well: DEBUG=CONSOLE puts it
// on standard output at once, before the report there; any other value puts
// it on the monochrome screen, which reaches standard error at exit.
TEST_F(HuemillExe, DebugChannelCarriesTheLoadFailure)
{
    // SetUp has copied this input, so its absence is the one thing wrong with the run.
    fs::remove(scratch.path / "gamma.dat");
    const std::string loading = "Loading gamma correction table\r\n";
    for (const wchar_t* debug : {L"CONSOLE", L"console", L"MONO"}) {
        const ProgramRun run = RunProgram(scratch.path, HUEMILL_PATH, {L"64", L"96"}, 60000, debug);
        EXPECT_EQ(run.status, 1);
        const size_t after = run.out.find(loading);
        ASSERT_NE(after, std::string::npos) << run.out;
        const std::string rest = run.out.substr(after + loading.size());
        // For MONO there is no line end after the report; find then gives npos, and substr takes
        // the whole rest.
        const size_t lineEnd = rest.find("\r\n");
        const std::string report = rest.substr(0, lineEnd);
        // What stands between the parentheses is left open, so only the two ends of the report are
        // compared.
        EXPECT_TRUE(report.starts_with("src\\huemill (") && report.ends_with("): Error loading gamma.dat")) << rest;
        if (debug[0] == L'M') {
            EXPECT_EQ(rest, report) << "standard output holds the report alone, without a line end";
            EXPECT_NE(run.err.find(report + "\r\n"), std::string::npos) << run.err;
        } else {
            // The debug channel's copy comes first and ends its line; the ordinary report follows
            // without a line end.
            EXPECT_EQ(rest, report + "\r\n" + report);
            // Standard error holds one line: the cause, naming the folder.
            std::string folder = scratch.path.filename().string();  // appended: GCC 12 misreads a + b as an overlap
            folder += ": ";
            // The first CR LF must also be the last two characters, which proves that there is
            // exactly one line.
            EXPECT_TRUE(run.err.starts_with("huemill: cannot read gamma.dat in ") &&
                        run.err.find(folder) != std::string::npos && run.err.find("\r\n") == run.err.size() - 2)
                << run.err;
        }
    }
}

// Another program holds a table without sharing: the failure says so.
TEST_F(HuemillExe, TableInUseByAnotherProgramIsNamedSo)
{
    WriteBytes(scratch.path / "GRAY.plu", "old gray");
    // The table exists and stays open here, so huemill has to replace a file it cannot get at.
    HeldFile other(scratch.path / "GRAY.plu", 0);
    ASSERT_NE(other.handle, INVALID_HANDLE_VALUE);
    const ProgramRun run = RunProgram(scratch.path, HUEMILL_PATH, {L"64", L"96"});
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Cannot write GRAY.plu: cannot replace: in use by another program"), std::string::npos)
        << run.out;
    // Released first, or reading the table back would run into the same refusal.
    CloseHandle(other.handle);
    other.handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(ReadBytes(scratch.path / "GRAY.plu"), "old gray");
}

// Standard output that takes no byte (a handle opened for reading only):
// the check at exit names the system's reason.
TEST_F(HuemillExe, FailingStandardOutputGivesTheSystemsReason)
{
    // A folder of its own keeps this file away from the one huemill works in.
    ScratchFolder capture;
    WriteBytes(capture.path / "out.bin", "");
    // The TRUE makes the handle inheritable; without it the child process could not use it as its
    // standard output.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // GENERIC_READ alone is the point: the handle is valid, yet each write through it is refused.
    // OPEN_EXISTING needs the empty file written above.
    HANDLE out = CreateFileW((capture.path / "out.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    const ProgramRun run = RunProgram(scratch.path, HUEMILL_PATH, {L"64", L"96"}, 60000, nullptr, out);
    CloseHandle(out);
    const std::string& errors = run.err;
    EXPECT_EQ(run.status, 1);
    const std::string prefix = "huemill: cannot write to standard output: ";
    EXPECT_TRUE(errors.starts_with(prefix)) << errors;
    // The general words "write error" would mean that the system's own reason had been lost on the
    // way.
    EXPECT_EQ(errors.find("write error"), std::string::npos) << errors;
    // The 2 is for the closing CR LF; anything beyond it is the reason itself.
    EXPECT_GT(errors.size(), prefix.size() + 2) << errors;
}

// Each program (huecheck.exe too, where it is built) says what it is
// (Explorer's Details tab reads the version resource) and carries a
// manifest for long paths and UTF-8.
TEST(WindowsPrograms, VersionResourceAndManifest)
{
    // The loop runs over pairs of program path and expected FileDescription; product name and
    // version are the same for each program.
    for (const auto& [program, description] :
         {std::pair{HUEMILL_PATH, "huemill: palette lookup table builder"},
          std::pair{RESEAL_PATH, "reseal: map CRC-32 repair"},
#ifdef HUECHECK_PATH
          std::pair{HUECHECK_PATH, "huecheck: palette lookup table and map checker"},
#endif
         }) {
        const std::wstring path = fs::path(program).wstring();
        DWORD ignored = 0;
        // A size of 0 means that the program has no version resource, and the buffer below would
        // be empty.
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << program;
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
        // Looks up one string of the version resource. A missing entry gives an empty string, so
        // the comparison fails with the expected text shown. The value points into info and is not
        // freed.
        const auto text = [&](const wchar_t* name) {
            void* value = nullptr;
            UINT length = 0;
            // Only the string table named 040904B0 is searched; the same strings under another key
            // would count as missing.
            const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
            if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0)
                return std::string();
            // For strings the length is in characters and includes the terminating null, which is
            // dropped here.
            const std::wstring wide(static_cast<const wchar_t*>(value), length - 1);
            return std::string(wide.begin(), wide.end());  // ASCII here
        };
        EXPECT_EQ(text(L"ProductName"), "huemill") << program;
        EXPECT_EQ(text(L"ProductVersion"), PROJECT_VERSION_TEXT) << program;
        EXPECT_EQ(text(L"FileDescription"), description) << program;
        // Mapped as data only, so none of the program's code runs. Such a handle serves for
        // reading resources and nothing else.
        HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(image, nullptr) << program;
        // Id 1 is the manifest that Windows applies when it starts a program.
        HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // the manifest
        ASSERT_NE(found, nullptr) << program;
        // A resource has no terminating null, so its size is passed. The copy also keeps the text
        // valid after FreeLibrary.
        const std::string manifest(static_cast<const char*>(LockResource(LoadResource(image, found))),
                                   SizeofResource(image, found));
        // Matched with its namespace, without which Windows ignores the setting. The closing '<'
        // makes sure that the value is exactly true.
        EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"),
                  std::string::npos) << manifest;
        EXPECT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<"),
                  std::string::npos) << manifest;
        FreeLibrary(image);
    }
}

}  // namespace

/*
 * Runs the huecheck command line: it parses the arguments, starts one of four commands and turns
 * the reports into text lines or one JSON document. Each Run function calls its worker
 * (WritePictures, CheckTables, CheckMaps or DiffFolders), prints what came back and passes the
 * worker's status on as the program's result. Results go to standard output and errors to standard
 * error through PrintError, so a JSON document is never mixed with messages. The option variables
 * live in HuecheckMain and are filled by the parser before a command sees them.
 */
#include "huecheck/huecheck.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

#include "huecheck/threads.h"
#include "pathutil/pathutil.h"
#include "platform/standard_output.h"
#include "reseal/reseal.h"

std::atomic<int> threadsLeft{-1};

namespace {

// Writes by length and without a format, so a percent sign in a name comes out as it is.
void Print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void PrintError(std::string_view message)
{
    // One "huecheck: " line for each line of the message.
    size_t start = 0;
    // The comparison includes the size itself, so an empty message still gives one prefixed line.
    // After the last line, start is one past the size and the loop ends.
    while (start <= message.size()) {
        const size_t end = std::min(message.find('\n', start), message.size());
        const std::string line = "huecheck: " + std::string(message.substr(start, end - start)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        start = end + 1;
    }
}

// Names go out masked on a terminal, so that no name can send it a command.
std::string Shown(std::string_view name)
{
    // The terminal is asked about once, at the first name shown, and the answer holds for the rest
    // of the process.
    static const bool masked = StandardOutputIsTerminal();
    return masked ? ShownName(name) : std::string(name);
}

std::string Hex(uint32_t value)
{
    // "0x", eight digits and the terminator fill the 11 bytes exactly.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string Position(int64_t position)
{
    // A table is read as rows of 256 entries: position 1000 is row 3, colour 232.
    return "row " + std::to_string(position / 256) + ", colour " + std::to_string(position % 256);
}

void PrintJson(const nlohmann::json& document)
{
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8, which a file
    // name may contain; the library's default handler would throw instead.
    Print(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::string TablesLine(const TableReport& report)
{
    std::string line = report.name + ": ";
    const bool trans = report.name == "trans.tlu";
    if (report.status == "missing")
        return line + "missing";
    if (report.status == "no match")
        return line + "built by no nTranslucency from 0 to 256";
    if (report.status == "as built") {
        if (!trans)
            return line + "as built with nPalLookups " + std::to_string(report.levels);
        line += "as built with nTranslucency ";
        for (size_t at = 0; at < report.translucencies.size(); ++at)
            line += (at == 0 ? "" : ", ") + std::to_string(report.translucencies[at]);
        return line;
    }
    // A status not handled above is taken for a list of differences. It needs at least one entry
    // in shown and, for trans.tlu, one in translucencies, because front() is called on both.
    line += std::to_string(report.differing) + " of " + std::to_string(report.entries) + " entries differ";
    if (trans)
        line += " from nTranslucency " + std::to_string(report.translucencies.front());
    const EntryDifference& first = report.shown.front();
    return line + " (first: " + Position(first.position) + " is " + std::to_string(first.first) + ", built " +
           std::to_string(first.second) + ")";
}

std::string DiffLine(const TableReport& report)
{
    std::string line = report.name + ": ";
    if (report.status == "sizes differ")
        return line + "sizes differ (A " + std::to_string(report.sizeA) + " bytes, B " + std::to_string(report.sizeB) +
               " bytes)";
    // Statuses without figures, such as "identical" or "only in A", are printed as they stand.
    if (report.status != "differs")
        return line + report.status;
    line += std::to_string(report.differing) + " of " + std::to_string(report.entries) + " entries differ (";
    for (size_t at = 0; at < report.shown.size(); ++at) {
        const EntryDifference& entry = report.shown[at];
        line += (at == 0 ? "" : "; ") + Position(entry.position) + ": A " + std::to_string(entry.first) + ", B " +
                std::to_string(entry.second);
    }
    // The list of shown entries is capped while the count is not, so the dots tell the reader that
    // more entries differ than are listed.
    return line + (report.differing > static_cast<int64_t>(report.shown.size()) ? "; ...)" : ")");
}

// The caller names the keys of the two values: "value" and "built" for the tables command, "a" and
// "b" for diff.
nlohmann::json Differences(const TableReport& report, const char* first, const char* second)
{
    // Starting from an explicit array makes a report without differences come out as [] and not as
    // null.
    nlohmann::json list = nlohmann::json::array();
    for (const EntryDifference& entry : report.shown)
        list.push_back({{"row", entry.position / 256},
                        {"colour", entry.position % 256},
                        {first, entry.first},
                        {second, entry.second}});
    return list;
}

// A negative size, which no real file has, becomes null so that a reader cannot take it for a byte
// count.
nlohmann::json Size(int64_t size) { return size < 0 ? nlohmann::json(nullptr) : nlohmann::json(size); }

int RunTables(const std::string& folder, std::optional<int32_t> translucency, bool json)
{
    std::vector<TableReport> reports;
    std::string error;
    const int status = CheckTables(folder, translucency, reports, error);
    if (status == 2)
        PrintError(error);
    if (json) {
        // Each inner list is a pair that starts with a string, which is what makes the library
        // build an object here and not an array.
        nlohmann::json document = {{"command", "tables"}, {"folder", folder}, {"status", status}};
        // With JSON a failed check still yields a document, carrying "error" in place of "tables";
        // without it standard output stays empty.
        if (status == 2) {
            document["error"] = error;
        } else {
            nlohmann::json tables = nlohmann::json::array();
            for (const TableReport& report : reports) {
                nlohmann::json table = {{"name", report.name}, {"status", report.status}};
                // A missing table has nothing to count, so its figures are left out rather than
                // given as 0.
                if (report.status != "missing") {
                    table["entries"] = report.entries;
                    table["differing"] = report.differing;
                    table["differences"] = Differences(report, "value", "built");
                    if (report.name == "trans.tlu")
                        table["nTranslucency"] = report.translucencies;
                    else
                        table["nPalLookups"] = report.levels;
                }
                tables.push_back(table);
            }
            document["tables"] = tables;
        }
        PrintJson(document);
    } else if (status != 2) {
        for (const TableReport& report : reports)
            Print(TablesLine(report) + "\n");
    }
    return status;
}

int RunDiff(const std::string& a, const std::string& b, const std::string& picture, bool json)
{
    std::vector<TableReport> reports;
    std::string error;
    bool written = false;
    const int status = DiffFolders(a, b, picture, reports, written, error);
    if (status == 2)
        PrintError(error);
    if (json) {
        nlohmann::json document = {{"command", "diff"}, {"a", a}, {"b", b}, {"status", status}};
        // Fewer than 8 reports mean that the comparison broke off, so only the error is given.
        // With all 8 and status 2 it was the picture that failed, and the tables are listed beside
        // the error.
        if (status == 2 && reports.size() < 8) {
            document["error"] = error;
        } else {
            if (status == 2)
                document["error"] = error;
            nlohmann::json tables = nlohmann::json::array();
            for (const TableReport& report : reports)
                tables.push_back({{"name", report.name},
                                  {"status", report.status},
                                  {"sizeA", Size(report.sizeA)},
                                  {"sizeB", Size(report.sizeB)},
                                  {"entries", report.entries},
                                  {"differing", report.differing},
                                  {"differences", Differences(report, "a", "b")}});
            document["tables"] = tables;
            // Null covers a picture that was not asked for, one not needed because no table
            // differs, and one that failed.
            document["picture"] = written ? nlohmann::json(picture) : nlohmann::json(nullptr);
        }
        // The number of reports decides here, not the status: a comparison that broke off prints
        // no table lines at all.
        PrintJson(document);
    } else if (reports.size() == 8) {
        for (const TableReport& report : reports)
            Print(DiffLine(report) + "\n");
        if (!picture.empty())
            Print(written ? Shown(picture) + ": written\n" : Shown(picture) + ": not written, no table differs\n");
    }
    return status;
}

int RunMaps(const std::vector<std::string>& patterns, bool json)
{
    std::vector<MapReport> reports;
    const int status = CheckMaps(patterns, reports);
    // A map that cannot be read is an error, not a check's finding: it goes
    // to standard error too, whatever standard output carries.
    for (const MapReport& report : reports)
        if (report.status == "unreadable")
            PrintError(Shown(report.name) + ": cannot be read: " + report.reason);
    if (json) {
        nlohmann::json maps = nlohmann::json::array();
        for (const MapReport& report : reports) {
            // A report without a name gives null here; its pattern still tells which argument it
            // belongs to.
            nlohmann::json map = {{"pattern", report.pattern},
                                  {"name", report.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(report.name)},
                                  {"status", report.status}};
            // Size and checksums are given only for the two statuses that state a checksum result;
            // the others carry a reason if there is one.
            if (report.status == "good" || report.status == "wrong") {
                map["size"] = report.size;
                // JSON has no hexadecimal numbers, so the checksums go out in decimal here, while
                // the text lines show them through Hex.
                map["stored"] = report.stored;
                map["computed"] = report.computed;
            } else if (!report.reason.empty()) {
                map["reason"] = report.reason;
            }
            maps.push_back(map);
        }
        PrintJson({{"command", "maps"}, {"status", status}, {"maps", maps}});
        return status;
    }
    for (const MapReport& report : reports) {
        if (report.status == "not found")
            Print(Shown(report.pattern) + " not found\n");
        else if (report.status == "good")
            Print(Shown(report.name) + ": CRC good.\n");
        else if (report.status == "wrong")
            Print(Shown(report.name) + ": CRC wrong (stored " + Hex(report.stored) + ", computed " +
                  Hex(report.computed) + ").\n");
        else if (report.status == "bad")
            Print(Shown(report.name) + ": " + report.reason + "\n");
        else
            Print(Shown(report.name) + ": cannot be read: " + report.reason + "\n");
    }
    return status;
}

int RunPicture(const std::string& folder, const std::string& output, bool each, int32_t height)
{
    std::vector<std::string> written;
    std::string error;
    const int status = WritePictures(folder, output, each, "", height, written, error);
    if (status != 0)
        PrintError(error);
    // The list is printed whatever the status, so files recorded as written before a failure are
    // still named.
    for (const std::string& path : written)
        Print(Shown(path) + ": written\n");
    return status;
}

}  // namespace

int HuecheckMain(int argc, char** argv)
{
    CLI::App app{"Pictures of palette lookup tables, their check against what huemill builds, map checksums "
                 "checked without writing, and two folders of tables compared.",
                 "huecheck"};
    // The two literals are joined at compile time, so HUEMILL_VERSION must expand to a string
    // literal.
    app.set_version_flag("--version", "huecheck " HUEMILL_VERSION);
    // Exactly one subcommand is required; none at all is a parse error, which the last return
    // below relies on.
    app.require_subcommand(1);
    app.fallthrough(false);

    // The parser keeps references to these variables, so they must outlive parse, and their
    // initial values serve as the defaults. Sharing folder and json between subcommands causes no
    // clash, as a run parses only one of them.
    std::string folder = ".", output = "tables.png", folderA, folderB, diffPicture;
    bool each = false, json = false;
    int32_t height = 256;
    // Stays empty unless the option is given, which keeps an explicit 0 apart from no value.
    std::optional<int32_t> translucency;
    std::vector<std::string> patterns;

    CLI::App* picture = app.add_subcommand("picture", "Write a sheet of the palette and the tables (and with "
                                                      "--each an indexed picture of each table)");
    picture->add_option("FOLDER", folder, "The folder with gloam.pal and the tables")->capture_default_str();
    picture->add_option("-o,--output", output, "The sheet's file")->capture_default_str();
    picture->add_flag("--each", each, "Also trans.png, NORMAL.png ... GRAYISH.png in the current folder");
    // A height outside the range is a parse error, so the program returns 2 before a command runs.
    picture->add_option("--height", height, "Rows a shade table shows at most; beyond, rows are sampled evenly")
        ->capture_default_str()
        ->check(CLI::Range(1, 8'388'607));

    CLI::App* tables = app.add_subcommand("tables", "Check that the tables are exactly what huemill builds from "
                                                    "the folder's gloam.pal and gamma.dat");
    tables->add_option("FOLDER", folder, "The folder with the inputs and the tables")->capture_default_str();
    tables->add_option("--translucency", translucency, "The nTranslucency to check (else every value from 0 to 256 is tried)");
    tables->add_flag("--json", json, "One JSON document on standard output");

    CLI::App* maps = app.add_subcommand("maps", "Check the trailing CRC-32 of map files, writing nothing");
    maps->add_option("PATTERN", patterns, "Map names or patterns (* and ?), extension replaced by .MAP")->required();
    maps->add_flag("--json", json, "One JSON document on standard output");

    CLI::App* diff = app.add_subcommand("diff", "Compare the tables of two folders entry by entry");
    diff->add_option("FOLDER_A", folderA, "The first folder")->required();
    diff->add_option("FOLDER_B", folderB, "The second folder")->required();
    diff->add_option("-o,--output", diffPicture, "A sheet of each differing table, changed entries marked");
    diff->add_flag("--json", json, "One JSON document on standard output");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& failure) {
        // Requests for help or the version also arrive as exceptions, with exit code 0. Their text
        // is caught in a stream and sent to standard output as a normal result.
        if (failure.get_exit_code() == 0) {
            std::ostringstream out, err;
            app.exit(failure, out, err);
            Print(out.str());
            return 0;
        }
        // The line break gives the hint a "huecheck: " prefix of its own.
        PrintError(std::string(failure.what()) + "\nRun \"huecheck --help\" for the commands.");
        // Returns 2 instead of the parser's own code, so a usage error has the same status as a
        // failed read or write.
        return 2;
    }
    if (picture->parsed())
        return RunPicture(folder, output, each, height);
    if (tables->parsed())
        return RunTables(folder, translucency, json);
    if (maps->parsed())
        return RunMaps(patterns, json);
    // Exactly one subcommand was parsed and the other three are ruled out, so this can only be
    // diff.
    return RunDiff(folderA, folderB, diffPicture, json);
}

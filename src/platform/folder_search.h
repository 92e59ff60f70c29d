// Finding the files of a folder by a DOS pattern with wildcards, the folder
// read once per cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The directory search: the files of one directory whose names match the
// last component of a DOS pattern, in the order the directory yields them.
// '*' stands for any run of characters and '?' for one; letters match in
// either case. Only regular files (or links to them) match; directories,
// other kinds of file, dot-files and names holding '\' or ':' (which would
// name another file once opened again as a DOS path) never do.
//
// A folder is read once into a listing kept in a FolderCache; every later
// search of the same folder through that cache matches against the listing,
// and a pattern without '*' or '?' looks its name up in a case-folded index.
struct FolderListing {
    bool readable = false;
    std::string folder;               // the host folder, "" for the current one
    std::vector<std::string> names;   // the candidates, in directory order
    std::vector<int8_t> regular;      // per name: 1 regular, 0 not, -1 not looked at yet
    // (case-folded name, position in names), sorted; built on the first exact-name search.
    std::vector<std::pair<std::string, uint32_t>> byFoldedName;
};

struct FolderCache {
    std::map<std::string, FolderListing> folders;  // by host folder as typed
};

struct FileSearch {
    FolderCache own;                  // the cache of a search started without one
    FolderListing* listing = nullptr; // the folder being searched
    std::string pattern;              // the last component of the pattern
    std::string name;                 // the match just found, as the directory holds it
    bool exact = false;               // no wildcard: walking byFoldedName
    size_t next = 0;                  // where FindNext goes on
    size_t end = 0;
    FileSearch() = default;
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;
};

// Starts a search and finds its first match into search.name; false when
// nothing matches or the directory cannot be read. The directory is read
// now unless cache holds it already; the two-argument form always reads it.
bool FindFirst(std::string_view pattern, FileSearch& search, FolderCache& cache);
bool FindFirst(std::string_view pattern, FileSearch& search);

// The next match into search.name; false when there is none left.
bool FindNext(FileSearch& search);

// Ends the search; safe to call more than once.
void FindEnd(FileSearch& search);

// True when name matches the DOS wildcard pattern, letters in either case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The directory search over a folder read once: the same on every system,
// which gives only the reading (files_system.h). '*' any run, '?' any one
// character, letters compared without case; a name without a wildcard goes
// through a case-folded index instead of a pass over the listing. Names
// that start with '.' are hidden files on every system: never listed.
// Letter case and characters: on Linux the documented rule of WildcardMatch
// (ASCII letters, '?' one byte); on Windows as the system compares names
// (wide_win.h), so 'ärger' finds 'Ärger.map' as dir does.
#include "platform/files.h"
#include "platform/files_system.h"
#include "platform/folder_search.h"
#include "platform/system.h"
#include "platform/wildcard.h"

#include <algorithm>

#if HUEMILL_WINDOWS
#include "platform/wide_win.h"
#endif

namespace {

char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool HasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

std::string Folded(std::string_view name)
{
#if HUEMILL_WINDOWS
    return WindowsFoldedName(name);
#else
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldCase);
    return folded;
#endif
}

bool NameMatches(std::string_view pattern, std::string_view name)
{
#if HUEMILL_WINDOWS
    return WindowsWildcardMatch(pattern, name);
#else
    return WildcardMatch(pattern, name);
#endif
}

void DropHiddenNames(FolderListing& listing)
{
    size_t kept = 0;
    for (size_t i = 0; i < listing.names.size(); ++i) {
        if (listing.names[i].starts_with('.'))
            continue;
        if (kept != i) {
            listing.names[kept] = std::move(listing.names[i]);
            listing.regular[kept] = listing.regular[i];
        }
        ++kept;
    }
    listing.names.resize(kept);
    listing.regular.resize(kept);
}

void IndexByFoldedName(FolderListing& listing)
{
    if (!listing.byFoldedName.empty() || listing.names.empty())
        return;
    listing.byFoldedName.reserve(listing.names.size());
    for (size_t i = 0; i < listing.names.size(); ++i)
        listing.byFoldedName.emplace_back(Folded(listing.names[i]), static_cast<uint32_t>(i));
    std::sort(listing.byFoldedName.begin(), listing.byFoldedName.end());  // equal names stay in directory order
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name)
{
    return MatchWildcard(
        std::span<const char>(pattern), std::span<const char>(name), [](char c) { return c == '*'; },
        [](char c) { return c == '?'; }, [](char a, char b) { return FoldCase(a) == FoldCase(b); });
}

bool FindFirst(std::string_view pattern, FileSearch& search, FolderCache& cache)
{
    FindEnd(search);
    const std::string host = HostPath(pattern);
    const std::string folder = HostFolderOf(host);
    search.pattern = host.substr(folder.size());
    search.name.clear();
    auto [place, added] = cache.folders.try_emplace(folder);
    FolderListing& listing = place->second;
    if (added) {
        listing.folder = folder;
        ReadFolder(listing);
        DropHiddenNames(listing);
    }
    if (!listing.readable)
        return false;
    search.listing = &listing;
    search.exact = !HasWildcard(search.pattern);
    if (search.exact) {
        IndexByFoldedName(listing);
        const auto& index = listing.byFoldedName;
        const std::string key = Folded(search.pattern);
        const auto first = std::lower_bound(index.begin(), index.end(), key,
                                            [](const auto& entry, const std::string& k) { return entry.first < k; });
        auto last = first;
        while (last != index.end() && last->first == key)
            ++last;
        search.next = static_cast<size_t>(first - index.begin());
        search.end = static_cast<size_t>(last - index.begin());
    } else {
        search.next = 0;
        search.end = listing.names.size();
    }
    return FindNext(search);
}

bool FindFirst(std::string_view pattern, FileSearch& search)
{
    search.own.folders.clear();
    return FindFirst(pattern, search, search.own);
}

bool FindNext(FileSearch& search)
{
    FolderListing* listing = search.listing;
    if (listing == nullptr)
        return false;
    while (search.next < search.end) {
        const size_t at = search.exact ? listing->byFoldedName[search.next].second : search.next;
        ++search.next;
        if (!search.exact && !NameMatches(search.pattern, listing->names[at]))
            continue;
        if (!IsRegular(*listing, at))
            continue;
        search.name = listing->names[at];
        return true;
    }
    return false;
}

void FindEnd(FileSearch& search)
{
    search.listing = nullptr;
    search.next = search.end = 0;
}

// The one wildcard rule every system's file search uses: '*' stands for any
// run of characters (none too), '?' for any one, anything else for a
// character equal to it by the caller's rule (letter case folded one way on
// Linux, as the file system compares on Windows). On a mismatch only the
// last star takes one more character, so a match costs at most
// pattern x name steps, never an exponential search.
#pragma once

#include <cstddef>
#include <span>

template <typename Character, typename IsStar, typename IsAny, typename Same>
bool MatchWildcard(std::span<const Character> pattern, std::span<const Character> name, IsStar isStar,
                   IsAny isAny, Same same)
{
    constexpr size_t kNoStar = static_cast<size_t>(-1);
    size_t p = 0;
    size_t n = 0;
    size_t starAt = kNoStar;  // pattern position just after the last star
    size_t starName = 0;      // name position that star now covers up to
    while (n < name.size()) {
        if (p < pattern.size() && isStar(pattern[p])) {
            starAt = ++p;
            starName = n;
        } else if (p < pattern.size() && (isAny(pattern[p]) || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starAt != kNoStar) {
            p = starAt;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && isStar(pattern[p]))
        ++p;
    return p == pattern.size();
}

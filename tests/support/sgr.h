// The 16-colour part of an SGR sequence, as the tests read terminal output:
// foreground 30-37, 90-97 or 39, background 40-47, 100-107 or 49, 0 resets.
#pragma once

#include <vector>

struct SgrColours {
    int foreground = 39;
    int background = 49;
};

// Applies the parameters in order (none is a reset); false if one of them is
// not a colour this table knows.
inline bool ApplySgr(const std::vector<int>& params, SgrColours& colours)
{
    bool known = true;
    for (int p : params.empty() ? std::vector<int>{0} : params) {
        if (p == 0)
            colours = SgrColours{};
        else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97) || p == 39)
            colours.foreground = p;
        else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107) || p == 49)
            colours.background = p;
        else
            known = false;
    }
    return known;
}

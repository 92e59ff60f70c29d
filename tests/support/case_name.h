// A parameterised test's name from its case's `what` text: spaces become
// underscores, since a test name may hold only letters, digits and '_'.
#pragma once

#include <algorithm>
#include <string>

struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    }
};

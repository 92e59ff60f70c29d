// The project's sample inputs (examples/) copied into a folder, as a run of
// huemill there needs them. EXAMPLES_DIR is given by the test's build.
#pragma once

#include <filesystem>

inline void CopySampleInputs(const std::filesystem::path& folder)
{
    for (const char* name : {"gloam.pal", "gamma.dat"})
        std::filesystem::copy_file(std::filesystem::path(EXAMPLES_DIR) / name, folder / name);
}

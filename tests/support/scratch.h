// Where every test's scratch goes: one root per build folder, which the
// suite empties at its start and end (tests/support/scratch_clean.sh, a CTest
// fixture), so that a test killed by its time limit, whose destructors never
// ran, leaves nothing behind for long. Every process a test starts inherits
// HUEMILL_TEST_SCRATCH=<root> in its environment: the clean ends those that
// outlived their test (tmux servers and what runs in their panes included,
// which leave any process group they were started in).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <stdlib.h>  // setenv, _putenv_s

// The root: HUEMILL_TEST_SCRATCH when set (the clean's own check runs tests
// under a root of its own), else the build's, else one in the temporary
// folder. Created on first use; from then on children inherit the marker.
inline const std::filesystem::path& ScratchRoot()
{
    static const std::filesystem::path root = [] {
#ifdef HUEMILL_TEST_SCRATCH_ROOT
        std::filesystem::path chosen = HUEMILL_TEST_SCRATCH_ROOT;
#else
        std::filesystem::path chosen = std::filesystem::temp_directory_path() / "huemill-tests";
#endif
        if (const char* given = std::getenv("HUEMILL_TEST_SCRATCH"); given != nullptr && *given != '\0')
            chosen = given;
        std::error_code ignored;
        std::filesystem::create_directories(chosen, ignored);
#ifdef _WIN32
        _putenv_s("HUEMILL_TEST_SCRATCH", chosen.string().c_str());
#else
        setenv("HUEMILL_TEST_SCRATCH", chosen.c_str(), 1);
#endif
        return chosen;
    }();
    return root;
}

// A fresh, empty directory under the root, named prefix-<random>.
inline std::filesystem::path NewScratchDirectory(const std::string& prefix)
{
    std::random_device entropy;
    for (;;) {
        const std::filesystem::path path =
            ScratchRoot() / (prefix + "-" + std::to_string(entropy()) + std::to_string(entropy()));
        if (std::filesystem::create_directory(path))
            return path;
    }
}

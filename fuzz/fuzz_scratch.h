// A scratch folder for one fuzz process: made on first use under the system's
// temporary folder with a name of its own (parallel fuzz jobs each get one),
// made the current folder, and removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

inline const std::filesystem::path& FuzzScratchFolder(const char* purpose)
{
    // Never destroyed: the exit handler below still needs it after the
    // destructors of function-local statics have run.
    static const std::filesystem::path* const folder = [purpose] {
        std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::filesystem::path made;
        for (;;) {
            made = base / (std::string(purpose) + "." + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(made, error))
                break;
            if (error)
                std::abort();
        }
        std::filesystem::current_path(made);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
            std::filesystem::remove_all(FuzzScratchFolder(nullptr), ignored);
        });
        return new std::filesystem::path(made);
    }();
    return *folder;
}

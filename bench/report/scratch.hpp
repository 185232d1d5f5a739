#pragma once
// A scratch directory of its own for each sample, under the report's work
// directory, removed with everything in it when it goes out of scope.

#include <filesystem>
#include <system_error>

#include "report/names.hpp"

namespace report {

// A scratch directory of its own for each sample, removed afterwards.
class Scratch {
public:
    explicit Scratch(const std::filesystem::path& parent) {
        static int counter = 0;
        path_ = parent / (numbered("s", ++counter));
        std::filesystem::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace report

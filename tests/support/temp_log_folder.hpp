#pragma once

#include "config/identity.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::test {

// A private folder for one test, which is also the data folder the log goes to (XDG_DATA_HOME);
// removed again, with the variable, when the test ends.
class TempLogFolder {
public:
    explicit TempLogFolder(std::string_view name)
        : root_(std::filesystem::temp_directory_path() /
                ("tvl-" + std::string(name) + "-" + std::to_string(platform::current_process_id()))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    TempLogFolder(const TempLogFolder&) = delete;
    TempLogFolder& operator=(const TempLogFolder&) = delete;
    ~TempLogFolder() {
        unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path log_file() const { return root_ / config::APP_IDENTIFIER / "app.log"; }

    // The whole log; empty when there is none.
    std::string log_text() const { return platform::read_whole_file(log_file()).value_or(""); }

    // The messages of the log's lines, without "[{seconds}] pid {pid} ".
    std::vector<std::string> log_messages() const {
        std::ifstream in(log_file());
        std::vector<std::string> messages;
        for (std::string line; std::getline(in, line);) {
            messages.push_back(line.substr(line.find(' ', line.find(" pid ") + 5) + 1));
        }
        return messages;
    }

private:
    std::filesystem::path root_;
};

}  // namespace tvl::test

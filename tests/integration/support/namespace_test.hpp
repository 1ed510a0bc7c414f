#pragma once

#include "tests/integration/support/child_process.hpp"
#include "tests/integration/support/network_lab.hpp"
#include "tests/support/temp_log_folder.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tvl::test {

// A test that makes network namespaces of its own. Its scratch folder, named after the test, is also the
// log folder of the programs it starts (XDG_DATA_HOME). Skipped where namespaces cannot be made; a
// derived SetUp returns at once when IsSkipped().
class NamespaceTest : public testing::Test {
protected:
    explicit NamespaceTest(std::string folder_prefix) : folder_prefix_(std::move(folder_prefix)) {}

    void SetUp() override;

    // The log that the programs started by the test wrote.
    std::string log_text() const { return folder_->log_text(); }

    // The JSON a child printed, after checking that it exited with 0.
    static nlohmann::json json_output(const ChildResult& result);

    std::filesystem::path scratch_;
    NetworkLab lab_;

private:
    std::string folder_prefix_;
    std::optional<TempLogFolder> folder_;
};

}  // namespace tvl::test

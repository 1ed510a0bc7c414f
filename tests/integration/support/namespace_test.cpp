/*
 * Readies a namespace test and turns a child's exit code and printed text into parsed JSON.
 */
#include "tests/integration/support/namespace_test.hpp"

namespace tvl::test {

void NamespaceTest::SetUp() {
    if (!NetworkLab::available()) {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and `ip netns add`)";
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // The folder is made only after the skip check, and the test's name keeps folders of different
    // tests apart.
    folder_.emplace(folder_prefix_ + "-" + test->name());
    scratch_ = folder_->root();
}

nlohmann::json NamespaceTest::json_output(const ChildResult& result) {
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return nlohmann::json::parse(result.output);
}

}  // namespace tvl::test

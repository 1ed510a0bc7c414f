/*
 * Checks that parse_semver splits text into major, minor, patch, pre-release and build parts and
 * throws SemVerError on anything else. Accepted cases run from 0.0.0 to a major of
 * 18446744073709551615, the largest unsigned 64-bit value, with dotted and hyphenated identifiers
 * after "-" and "+". Rejected cases include one more than that major, leading zeros, empty
 * identifiers, foreign characters and surrounding text.
 */
#include "config/semver.hpp"

#include <gtest/gtest.h>

namespace tvl::config {
namespace {

TEST(SemVer, ParsesTheProgramVersion) {
    const SemVer version = parse_semver("26.11.16447");
    EXPECT_EQ(version, (SemVer{26, 11, 16447, "", ""}));
    EXPECT_TRUE(version.pre_release.empty());
    EXPECT_TRUE(version.build.empty());
}

TEST(SemVer, ParsesPreReleaseAndBuildParts) {
    struct Case {
        const char* text;
        SemVer expected;
    };
    const Case cases[] = {
        {"0.0.0", {0, 0, 0, "", ""}},
        {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
        {"1.2.3+build.007", {1, 2, 3, "", "build.007"}},
        {"1.2.3-rc-1+exp.sha.5114f85", {1, 2, 3, "rc-1", "exp.sha.5114f85"}},
        {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
        {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_semver(c.text), c.expected) << c.text;
    }
}

TEST(SemVer, RejectsWhatIsNoSemanticVersion) {
    const char* const cases[] = {
        "",           "26",          "26.11",        "26.11.16447.0", "v26.11.16447", "26.11.16447 ",
        "026.11.1",   "1.01.1",      "1.1.01",       "1..1",          "1.2.3-",       "1.2.3+",
        "1.2.3-a..b", "1.2.3-01",    "1.2.3-a_b",    "1.2.3+a b",     "-1.2.3",       "1.2.x",
        "18446744073709551616.0.0",
    };
    for (const char* text : cases) {
        EXPECT_THROW(parse_semver(text), SemVerError) << text;
    }
}

TEST(SemVer, ErrorNamesTheText) {
    try {
        parse_semver("26.11");
        FAIL() << "no error";
    } catch (const SemVerError& error) {
        // The message must quote the rejected text in double quotes.
        EXPECT_NE(std::string(error.what()).find("\"26.11\""), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace tvl::config

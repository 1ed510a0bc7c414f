#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tvl::config {

// A semantic version (semver.org 2.0.0): major.minor.patch, an optional pre-release part after "-"
// and optional build metadata after "+", both kept as their dot-separated text.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    bool operator==(const SemVer&) const = default;
};

class SemVerError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws SemVerError, naming the text and what is wrong with it, when the text is no semantic version.
SemVer parse_semver(std::string_view text);

}  // namespace tvl::config

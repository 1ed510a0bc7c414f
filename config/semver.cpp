/*
 * Parses semantic version text into a SemVer, throwing SemVerError with the text and a reason on
 * the first problem found. parse_semver splits off build metadata at the first "+", then the
 * pre-release at the first "-" of what remains, then requires two dots in the core. parse_number
 * checks each core number and check_identifiers checks each dot-separated identifier. For example,
 * "26.11.16447" gives 26, 11, 16447 and empty pre-release and build.
 */
#include "config/semver.hpp"

#include <fmt/format.h>

#include <limits>

namespace tvl::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

[[noreturn]] void fail(std::string_view text, std::string_view reason) {
    throw SemVerError(fmt::format("invalid semantic version \"{}\": {}", text, reason));
}

std::uint64_t parse_number(std::string_view text, std::string_view part, std::string_view name) {
    if (part.empty()) {
        fail(text, fmt::format("empty {} version", name));
    }
    // "0" is accepted but "07" is not.
    if (part.size() > 1 && part.front() == '0') {
        fail(text, fmt::format("leading zero in {} version", name));
    }
    std::uint64_t value = 0;
    for (char c : part) {
        if (!is_digit(c)) {
            fail(text, fmt::format("unexpected character '{}' in {} version", c, name));
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying that value * 10 + digit fits in 64 bits; a twenty-digit number
        // above the maximum fails here rather than wrapping.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            fail(text, fmt::format("{} version too large", name));
        }
        value = value * 10 + digit;
    }
    return value;
}

// Pre-release identifiers that are all digits must not have leading zeros; build identifiers may.
void check_identifiers(std::string_view text, std::string_view part, std::string_view name, bool numeric_rule) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = part.find('.', start);
        // With no further dot, a count of npos takes the rest of the part.
        const std::string_view identifier = part.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Catches "1.0.0-", "1.0.0-a..b" and a trailing dot.
        if (identifier.empty()) {
            fail(text, fmt::format("empty identifier in {}", name));
        }
        bool numeric = true;
        for (char c : identifier) {
            if (!is_identifier_char(c)) {
                fail(text, fmt::format("unexpected character '{}' in {}", c, name));
            }
            numeric = numeric && is_digit(c);
        }
        // "1.0.0-01" fails, but "1.0.0+01" passes because build identifiers skip this rule.
        if (numeric_rule && numeric && identifier.size() > 1 && identifier.front() == '0') {
            fail(text, fmt::format("leading zero in numeric {} identifier", name));
        }
        if (dot == std::string_view::npos) {
            return;
        }
        start = dot + 1;
    }
}

}  // namespace

SemVer parse_semver(std::string_view text) {
    std::string_view core = text;
    std::string_view build;
    std::string_view pre_release;
    bool has_build = false;
    bool has_pre_release = false;
    // The "+" is split first, so a dash inside build metadata stays there: "1.0.0+build-5" has
    // build "build-5" and no pre-release.
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const std::size_t minus = core.find('-'); minus != std::string_view::npos) {
        pre_release = core.substr(minus + 1);
        core = core.substr(0, minus);
        has_pre_release = true;
    }

    const std::size_t first_dot = core.find('.');
    const std::size_t second_dot = first_dot == std::string_view::npos ? first_dot : core.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        fail(text, "expected major.minor.patch");
    }
    SemVer version;
    version.major = parse_number(text, core.substr(0, first_dot), "major");
    version.minor = parse_number(text, core.substr(first_dot + 1, second_dot - first_dot - 1), "minor");
    version.patch = parse_number(text, core.substr(second_dot + 1), "patch");
    if (has_pre_release) {
        check_identifiers(text, pre_release, "pre-release", true);
        version.pre_release = pre_release;
    }
    if (has_build) {
        check_identifiers(text, build, "build metadata", false);
        version.build = build;
    }
    return version;
}

}  // namespace tvl::config

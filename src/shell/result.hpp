#pragma once

#include <boost/system/result.hpp>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace tvl::shell {

// A failure of the window shell, carrying the text the program passes on (to the page or the log).
struct ShellError {
    // Only from a std::string, so that results of text-like values (paths) stay unambiguous.
    template <class Text, std::enable_if_t<std::is_same_v<std::decay_t<Text>, std::string>, int> = 0>
    explicit ShellError(Text&& text) : message(std::forward<Text>(text)) {}
    ShellError() = default;

    std::string message;
};

[[noreturn]] inline void throw_exception_from_error(const ShellError& error, const boost::source_location&) {
    throw std::runtime_error(error.message);
}

template <class T>
using Result = boost::system::result<T, ShellError>;

inline Result<void> success() { return {}; }

inline ShellError failure(std::string message) { return ShellError{std::move(message)}; }

}  // namespace tvl::shell

#pragma once

#include <boost/system/result.hpp>

#include <stdexcept>
#include <string>

namespace tvl::shell {

// A failure of the window shell, carrying the text the program passes on (to the page or the log).
struct ShellError {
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

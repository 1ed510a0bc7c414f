#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvl::log {

// A log that has grown beyond this is deleted before the next line and begun anew.
inline constexpr std::uintmax_t LOG_SIZE_LIMIT = 262'144;

// Appends one line "[{seconds}] pid {pid} {message}" to app.log in the local data folder.
// Never fails towards its caller: a log that cannot be written loses the line.
void append_log(std::string_view message);

// The same, with the time taken from the caller (tests set a clock before 1970).
void append_log(std::string_view message, std::chrono::system_clock::time_point now);

std::string format_log_line(std::chrono::system_clock::time_point now, std::uint32_t pid, std::string_view message);

}  // namespace tvl::log

#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tvl::text {

// The one JSON value of a text that holds nothing else but white space around it, or a discarded value.
// The JSON reader takes a NUL byte for the end of its input and would accept anything after one; a NUL
// is never valid in a JSON text, so a text that holds one is refused here.
nlohmann::json parse_json_text(std::string_view text, const nlohmann::json::parser_callback_t& callback = nullptr);

}  // namespace tvl::text

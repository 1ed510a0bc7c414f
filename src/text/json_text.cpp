/*
 * A text holding a NUL yields a discarded value; otherwise the parse runs without exceptions and
 * returns discarded on error.
 */
#include "text/json_text.hpp"

namespace tvl::text {

nlohmann::json parse_json_text(std::string_view text, const nlohmann::json::parser_callback_t& callback) {
    if (text.find('\0') != std::string_view::npos) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(text, callback, false);
}

}  // namespace tvl::text

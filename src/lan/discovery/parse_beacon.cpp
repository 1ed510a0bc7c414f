#include "lan/discovery/parse_beacon.hpp"

#include "lan/discovery/beacon_protocol.hpp"
#include "lan/discovery/peer_ip_text.hpp"
#include "text/json_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tvl::lan {
namespace {

using nlohmann::json;

// The JSON reader skips a UTF-8 byte order mark, which is not white space: a datagram that starts with
// one is not a single JSON value.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::optional<json> parse_nested_at_most(std::string_view text, int max_nesting) {
    bool too_deep = false;
    // The reader reports the depth of a new array or object before it is entered, 0 for the outer one.
    const json::parser_callback_t check_depth = [&](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= max_nesting) {
            too_deep = true;
        }
        return true;
    };
    json value = text::parse_json_text(text, check_depth);
    if (value.is_discarded() || too_deep) {
        return std::nullopt;
    }
    return value;
}

bool is_whole_number(const json& value) {
    if (value.is_number_integer()) {
        return true;
    }
    if (!value.is_number_float()) {
        return false;
    }
    const double number = value.get<double>();
    return std::isfinite(number) && std::trunc(number) == number;
}

}  // namespace

std::optional<ParsedBeacon> parse_beacon(std::string_view datagram, const boost::asio::ip::address& sender) {
    if (datagram.size() > MAX_BEACON_BYTES || datagram.starts_with(BYTE_ORDER_MARK)) {
        return std::nullopt;
    }
    std::optional<json> beacon = parse_nested_at_most(datagram, MAX_BEACON_NESTING);
    if (!beacon || !beacon->is_object()) {
        return std::nullopt;
    }
    const auto port = beacon->find("port");
    if (port == beacon->end() || !is_whole_number(*port)) {
        return std::nullopt;
    }
    const auto tvl = beacon->find("tvl");
    if (tvl == beacon->end() || *tvl != "lan") {
        return std::nullopt;
    }
    const auto version = beacon->find("v");
    if (version == beacon->end() || !version->is_number() || version->get<double>() != 1.0) {
        return std::nullopt;
    }
    const std::string address = peer_ip_text(sender);
    std::string key = fmt::format("{}:{}", address, port->dump());
    (*beacon)["address"] = address;
    return ParsedBeacon{std::move(key), std::move(*beacon)};
}

}  // namespace tvl::lan

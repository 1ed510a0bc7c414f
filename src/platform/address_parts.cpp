#include "platform/address_parts.hpp"

#include <glib.h>

namespace tvl::platform {

std::optional<AddressParts> address_parts(std::string_view address) {
    const std::string text(address);
    if (text.size() != std::char_traits<char>::length(text.c_str())) {
        return std::nullopt;
    }
    gchar* scheme = nullptr;
    gchar* host = nullptr;
    // Relaxed and still encoded: the parts are taken as written, nothing is decoded or checked that the
    // browser has checked already.
    const GUriFlags flags =
        static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);
    std::optional<AddressParts> parts;
    if (g_uri_split(text.c_str(), flags, &scheme, nullptr, &host, nullptr, nullptr, nullptr, nullptr, nullptr) &&
        scheme != nullptr) {
        parts = AddressParts{scheme, host == nullptr ? std::string() : std::string(host)};
    }
    g_free(scheme);
    g_free(host);
    return parts;
}

}  // namespace tvl::platform

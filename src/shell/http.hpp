#pragma once

#include "platform/byte_buffer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvl::shell {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A request to one of the program's private schemes, as the browser view made it.
struct HttpRequest {
    std::string method;
    std::string uri;
    HttpHeaders headers;
    std::vector<std::uint8_t> body;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
    std::uint16_t status = 200;
    HttpHeaders headers;  // in the order they are sent
    platform::ByteBuffer body;
};

}  // namespace tvl::shell

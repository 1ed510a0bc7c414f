#pragma once

#include "platform/byte_buffer.hpp"
#include "shell/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvl::shell {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name, compared without regard to ASCII case.
std::optional<std::string_view> header_value(const HttpHeaders& headers, std::string_view name);

// A request to one of the program's private schemes, as the browser view made it.
struct HttpRequest {
    std::string method;
    std::string uri;
    HttpHeaders headers;
    std::vector<std::uint8_t> body;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// A body too large to hold whole: the window shell reads it piece by piece while the browser view
// takes it, so that only a bounded part of it is in memory at a time.
class StreamedBody {
public:
    virtual ~StreamedBody() = default;

    // How many bytes the body has in all.
    virtual std::uint64_t size() const = 0;

    // Fills `out` with the next bytes of the body and gives how many (fewer only at its end), or
    // the text of what failed. Blocks on the disk: the shell calls it on the blocking pool only, one
    // call at a time.
    virtual Result<std::size_t> read_next(std::span<std::uint8_t> out) = 0;
};

struct HttpResponse {
    std::uint16_t status = 200;
    HttpHeaders headers;  // in the order they are sent
    platform::ByteBuffer body;
    // When set, the body is this instead of `body`, which then stays empty.
    std::shared_ptr<StreamedBody> streamed_body = nullptr;
};

}  // namespace tvl::shell

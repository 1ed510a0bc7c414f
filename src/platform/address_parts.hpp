#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvl::platform {

// The two parts of an address that say whose it is.
struct AddressParts {
    std::string scheme;  // in lower case
    std::string host;    // as written (IPv6 without its brackets); empty when the address has none
};

// Splits an address as a browser reports it. Browsers keep characters that a strict URI parse refuses
// ("|", "{", "[", "^", a stray "%") in the path, query and fragment; none of them stops the split.
// Nothing when the text has no scheme at all.
std::optional<AddressParts> address_parts(std::string_view address);

}  // namespace tvl::platform

/*
 * Picks how an error is worded: operating-system and generic codes through the platform's text,
 * others through their own message.
 */
#include "lan/commands/error_text.hpp"

#include "platform/os_error.hpp"

namespace tvl::lan {

std::string error_text(const boost::system::error_code& error) {
    const auto& category = error.category();
    if (category == boost::system::system_category() || category == boost::system::generic_category()) {
        return platform::os_error_text(error.value());
    }
    return error.message();
}

}  // namespace tvl::lan

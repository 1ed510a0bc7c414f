/*
 * Logs a fatal message, then shows it in an error box titled with the product title.
 */
#include "main/fatal_error.hpp"

#include "config/identity.hpp"
#include "main/log.hpp"
#include "shell/message_box.hpp"

namespace tvl::app {

void show_fatal_error(std::string_view message) {
    append_log(message);
    shell::show_error_message_box(config::PRODUCT_TITLE, message);
}

}  // namespace tvl::app

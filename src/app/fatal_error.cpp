/*
 * Logs a fatal message first, then shows it in a blocking error box under the product title.
 */
#include "app/fatal_error.hpp"

#include "config/identity.hpp"
#include "log/log.hpp"
#include "shell/message_box.hpp"

namespace tvl::app {

void show_fatal_error(std::string_view message) {
    log::append_log(message);
    shell::show_error_message_box(config::PRODUCT_TITLE, message);
}

}  // namespace tvl::app

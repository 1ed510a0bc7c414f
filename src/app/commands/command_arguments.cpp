/*
 * Reads the command arguments and builds the error texts the commands share. string_argument
 * checks, in turn, that the call carries JSON rather than bytes, that the key is present and that
 * its value is a string. Each failure comes back through invalid_args_error, and value_kind names
 * the wrong value in type errors. window_argument fails for a view that has no window, and
 * state_not_managed_error is the text that managed_state returns for an unregistered state type.
 */
#include "app/commands/command_arguments.hpp"

#include <fmt/format.h>

namespace tvl::app {
namespace {

// Every argument error takes this shape, for example: invalid args `choice` for command `set_gpu`:
// command set_gpu missing required key choice.
std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// What the page passed instead of a string, as the type error names it.
std::string value_kind(const nlohmann::json& value) {
    // Booleans and numbers are quoted with their JSON text; strings never get here, since the
    // caller has already checked is_string.
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.dump());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return fmt::format("number `{}`", value.dump());
        case nlohmann::json::value_t::array:
            return "array";
        case nlohmann::json::value_t::object:
            return "object";
        default:
            // Any other kind is named by the library's own type name.
            return value.type_name();
    }
}

}  // namespace

std::string state_not_managed_error(std::string_view field, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. "
        "Register the state with the application's state registry before the command is used.",
        field, command);
}

shell::Result<std::string> string_argument(const shell::CommandArgs& args, std::string_view key,
                                           std::string_view command) {
    // CommandArgs holds either parsed JSON or a bytes payload, and only JSON has keys to read.
    const auto* json = std::get_if<nlohmann::json>(&args);
    if (!json) {
        return shell::failure(invalid_args_error(
            key, command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
    }
    // A value that is no object has no members either.
    const auto member = json->find(key);
    if (member == json->end()) {
        return shell::failure(
            invalid_args_error(key, command, fmt::format("command {} missing required key {}", command, key)));
    }
    // A present but non-string value, such as 5, gives "invalid type: number `5`, expected a
    // string".
    if (!member->is_string()) {
        return shell::failure(invalid_args_error(
            key, command, fmt::format("invalid type: {}, expected {}", value_kind(*member), "a string")));
    }
    // ShellError could be made from a string too: say which one this is.
    return shell::Result<std::string>(boost::system::in_place_value, member->get<std::string>());
}

shell::Result<shell::WindowPtr> window_argument(const shell::CommandCall& call) {
    if (!call.window) {
        return shell::failure(invalid_args_error("window", call.name, "the calling view is not the view of a window"));
    }
    // The window pointer converts into a successful result.
    return call.window;
}

}  // namespace tvl::app

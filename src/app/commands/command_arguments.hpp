#pragma once

#include "shell/command.hpp"
#include "shell/result.hpp"
#include "shell/state_registry.hpp"
#include "shell/window.hpp"

#include <string>
#include <string_view>

namespace tvl::app {

// The error of a command whose state is not registered; `field` is the name of the command's
// parameter that takes it.
std::string state_not_managed_error(std::string_view field, std::string_view command);

// The registered state of type T that the command's parameter `field` takes.
template <class T>
shell::Result<T*> managed_state(const shell::StateRegistry& registry, std::string_view field,
                                std::string_view command) {
    if (T* state = registry.try_state<T>()) {
        return state;
    }
    return shell::failure(state_not_managed_error(field, command));
}

// The member `key` of the page's argument object, which must be a JSON string.
shell::Result<std::string> string_argument(const shell::CommandArgs& args, std::string_view key,
                                           std::string_view command);

// The window that holds the calling view.
shell::Result<shell::WindowPtr> window_argument(const shell::CommandCall& call);

}  // namespace tvl::app

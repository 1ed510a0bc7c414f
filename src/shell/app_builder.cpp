/*
 * Each call records one registration in parts_ and returns the builder so that calls chain.
 * Plugins and schemes accumulate in call order, while a later command handler, setup hook or
 * argument string replaces the earlier one.
 */
#include "shell/app_builder.hpp"

namespace tvl::shell {

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    parts_.plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::register_uri_scheme(std::string scheme, UriSchemeHandler handler) {
    parts_.schemes.emplace_back(std::move(scheme), std::move(handler));
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    parts_.command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    parts_.setup_hook = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::browser_process_args(std::string args) {
    parts_.browser_process_args = std::move(args);
    return *this;
}

}  // namespace tvl::shell

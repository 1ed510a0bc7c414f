/*
 * Builds the application context on a separate thread with an 8 MiB stack and waits for it to
 * finish. The builder runs inside a try block on that thread, so an exception is caught there as
 * text. It is then reported from the calling thread, which writes the line and exits with code
 * 101.
 */
#include "app/context_thread.hpp"

#include "platform/os_error.hpp"
#include "platform/thread.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace tvl::app {
namespace {

constexpr int CONTEXT_FAILURE_EXIT_CODE = 101;

[[noreturn]] void fail(const std::string& line) {
    std::cerr << line << std::endl;
    std::exit(CONTEXT_FAILURE_EXIT_CODE);
}

}  // namespace

config::Context context_closure(config::EmbeddedAssets assets) { return config::generated_context(assets); }

config::Context build_context_on_thread(config::EmbeddedAssets assets, const ContextBuilder& builder) {
    std::optional<config::Context> context;
    std::string failure;
    // Capturing by reference works because the thread is joined before context or failure is read.
    const int start_error = platform::run_on_thread_and_join(CONTEXT_STACK_BYTES, "tvl-context-gen", [&] {
        try {
            context.emplace(builder(assets));
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown error";
        }
    });
    // A nonzero start_error means the thread never ran, so the failure text was never set.
    if (start_error != 0) {
        fail("unable to create thread with 8MiB stack: " + platform::os_error_text(start_error));
    }
    // An empty context after a started thread means the builder threw, and failure holds its
    // message.
    if (!context) {
        fail("building the generated application context failed: " + failure);
    }
    return std::move(*context);
}

}  // namespace tvl::app

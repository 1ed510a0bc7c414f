/*
 * Builds the application context from the embedded assets, then returns 0.
 */
#include "config/embedded_assets.hpp"
#include "main/context_thread.hpp"

int main() {
    tvl::config::Context context = tvl::app::build_context_on_thread(tvl::config::EmbeddedAssets::build());
    static_cast<void>(context);
    return 0;
}

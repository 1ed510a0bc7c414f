/*
 * Checks the application context that context_closure builds from the embedded assets:
 * configuration identity, security settings, package information, assets and window icon. It also
 * checks build_context_on_thread, which runs a context builder on a separate thread with a
 * CONTEXT_STACK_BYTES stack and returns its result. The death tests show that a builder that
 * throws, or a thread that cannot be started, ends the process with exit code 101 and a message on
 * standard error.
 */
#include "tests/support/refuse_system_call.hpp"
#include "app/context_thread.hpp"
#include "config/context.hpp"
#include "config/identity.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tvl::app {
namespace {

using config::Context;
using config::EmbeddedAssets;

TEST(Context, CarriesTheProgramIdentity) {
    const Context context = context_closure(EmbeddedAssets::build());
    const config::Config& app = context.app_config;
    EXPECT_EQ(app.product_name, "Tarvello");
    EXPECT_EQ(app.executable_name, "Tarvello");
    EXPECT_EQ(app.version, "26.11.16447");
    EXPECT_EQ(app.identifier, config::APP_IDENTIFIER);
    // The frontend is a relative folder and no dev URL is set.
    EXPECT_EQ(app.build.frontend_dist, std::filesystem::path("../ui"));
    EXPECT_FALSE(app.build.dev_url.has_value());
    EXPECT_EQ(app.bundle.icon,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.ico"}));
    EXPECT_TRUE(app.plugins.empty());
}

// None of the content security policy, extra headers, prototype freezing, capabilities or global
// API is set, so the context requests nothing of these from the shell.
TEST(Context, AsksTheShellForNoPolicyHeadersOrCapabilities) {
    const config::AppSection app = context_closure(EmbeddedAssets::build()).app_config.app;
    EXPECT_FALSE(app.security.content_security_policy.has_value());
    EXPECT_FALSE(app.security.extra_response_headers.has_value());
    EXPECT_FALSE(app.security.freeze_prototype);
    EXPECT_TRUE(app.security.capabilities.empty());
    EXPECT_FALSE(app.with_global_api);
}

TEST(Context, PackageInfoHasItsOwnCopyOfTheTitleAndTheParsedVersion) {
    const Context context = context_closure(EmbeddedAssets::build());
    const config::PackageInfo& package = context.package_info;
    // The version text splits into major, minor and patch, with empty pre-release and build parts.
    EXPECT_EQ(package.version, (config::SemVer{26, 11, 16447, "", ""}));
    EXPECT_EQ(package.name, context.app_config.product_name);
    // Comparing the data pointers shows the two strings do not share storage, although their
    // contents are equal.
    EXPECT_NE(static_cast<const void*>(package.name.data()),
              static_cast<const void*>(context.app_config.product_name.data()));
    EXPECT_EQ(package.authors, "Quorrane");
    EXPECT_EQ(package.package_name, "tvl-windows");
    EXPECT_FALSE(package.description.empty());
}

TEST(Context, AssetsComeOutAsTheyWentIn) {
    const EmbeddedAssets assets = EmbeddedAssets::build();
    const Context context = context_closure(assets);
    // The context's asset lookup must return the same bytes as the source table for the one known
    // path.
    const auto through_context = context.assets.get("/index.html");
    ASSERT_TRUE(through_context.has_value());
    EXPECT_EQ(through_context, assets.get("/index.html"));
}

TEST(Context, HoldsTheWindowIconAtTheStandardIconSize) {
    const Context context = context_closure(EmbeddedAssets::build());
    ASSERT_TRUE(context.default_window_icon.has_value());
    EXPECT_EQ(context.default_window_icon->width, 32u);
    EXPECT_EQ(context.default_window_icon->height, 32u);
    // Pixels take four bytes each, so a 32 by 32 icon holds 4096 bytes.
    EXPECT_EQ(context.default_window_icon->pixels.size(), 32u * 32u * 4u);
}

TEST(ContextThread, RunsTheBuilderOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack_size = 0;
    bool on_other_thread = false;
    const pthread_t caller = pthread_self();
    // The builder records its own stack size and thread identity. If pthread_getattr_np fails,
    // stack_size stays 0 and the stack check below fails.
    const Context context = build_context_on_thread(EmbeddedAssets::build(), [&](EmbeddedAssets assets) {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack_size);
            pthread_attr_destroy(&attributes);
        }
        on_other_thread = !pthread_equal(caller, pthread_self());
        return context_closure(assets);
    });
    EXPECT_TRUE(on_other_thread);
    EXPECT_EQ(stack_size, CONTEXT_STACK_BYTES);
    EXPECT_EQ(context.app_config.identifier, config::APP_IDENTIFIER);
}

TEST(ContextThreadDeathTest, AFailedBuildEndsTheProcessWithCode101) {
    // The threadsafe style re-executes the test binary for the death test child, because this test
    // binary creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_on_thread(EmbeddedAssets::build(),
                                        [](EmbeddedAssets) -> Context {
                                            // Parsing "26.11" throws before the logic_error line
                                            // is reached. The expected output shows that the
                                            // exception text, quoting the rejected version, is
                                            // reported before exit.
                                            config::make_package_info("26.11");
                                            throw std::logic_error("version text accepted");
                                        }),
                testing::ExitedWithCode(101), "building the generated application context failed: .*\"26\\.11\"");
}

TEST(ContextThreadDeathTest, AThreadThatCannotBeStartedEndsTheProcessWithCode101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The leak checker needs threads of its own at exit, which the refusal below would deny it; the
    // child process of the death test reads this when it starts.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    // Saved so the previous value can be restored afterwards. An unset variable comes back as an
    // empty one.
    const std::string saved = sanitizer_options == nullptr ? "" : sanitizer_options;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    EXPECT_EXIT(
        {
            // As when the system has no room for another thread.
            if (test::refuse_system_call(SYS_clone3, EAGAIN) && test::refuse_system_call(SYS_clone, EAGAIN)) {
                build_context_on_thread(EmbeddedAssets::build());
            }
        },
        testing::ExitedWithCode(101),
        "^unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)\n$");
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
}

}  // namespace
}  // namespace tvl::app

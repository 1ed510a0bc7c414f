#include "shell/gtk/bodies/body_input_stream.hpp"
#include "shell/gtk/bodies/page_pacer.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tvl::shell::gtk {
namespace {

// Reads once from the stream, running the main loop until the read is answered or `limit` has passed.
std::optional<gssize> read_once(GInputStream* stream, std::span<std::uint8_t> into, std::chrono::seconds limit) {
    std::optional<gssize> result;
    g_input_stream_read_async(
        stream, into.data(), into.size(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* answer, gpointer data) {
            *static_cast<std::optional<gssize>*>(data) =
                g_input_stream_read_finish(G_INPUT_STREAM(source), answer, nullptr);
        },
        &result);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!result && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
    }
    return result;
}

TEST(BodyInputStream, ABodyWhosePageAnswersNoRoundTripGoesOnPastTheBound) {
    // The page waits for the whole body (a synchronous request): it answers no round trip before the
    // body has come, so holding the body for one would hold both for ever.
    const std::size_t size = ReadPacer::FIRST_WINDOW + 3 * STREAM_PIECE_SIZE;
    platform::ByteBuffer body(size, 7);
    std::vector<std::function<void()>> unanswered;
    const auto pacer = ReadPacer::create(
        [&](std::function<void()> answered) {
            unanswered.push_back(std::move(answered));
            return true;
        },
        after_on_main_loop);
    GInputStream* stream = new_body_input_stream(BodyWindow::whole(std::move(body)), pacer, STREAM_PIECE_SIZE);
    std::vector<std::uint8_t> buffer(8192);
    std::size_t read = 0;
    for (;;) {
        const std::optional<gssize> got = read_once(stream, buffer, std::chrono::seconds(30));
        ASSERT_TRUE(got.has_value()) << "no read answered after " << read << " bytes";
        ASSERT_GE(*got, 0);
        if (*got == 0) {
            break;
        }
        read += static_cast<std::size_t>(*got);
    }
    EXPECT_EQ(read, size);
    EXPECT_FALSE(unanswered.empty());
    g_object_unref(stream);
}

}  // namespace
}  // namespace tvl::shell::gtk

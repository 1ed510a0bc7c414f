#include "shell/gtk/body_input_stream.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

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

TEST(BodyInputStream, ABodyThatWaitsAfterItsFirstPieceGoesOnWhenItsPageCanNoLongerBeAsked) {
    platform::ByteBuffer body(3 * STREAM_PIECE_SIZE, 7);
    // The page is gone: no round trip can be sent.
    const auto pacer = ReadPacer::create([](std::function<void()>) { return false; });
    GInputStream* stream = new_body_input_stream(BodyWindow::whole(std::move(body)), pacer,
                                                 {STREAM_PIECE_SIZE, true});
    std::vector<std::uint8_t> buffer(8192);
    EXPECT_EQ(read_once(stream, buffer, std::chrono::seconds(10)), gssize{STREAM_PIECE_SIZE});
    EXPECT_EQ(read_once(stream, buffer, std::chrono::seconds(10)), gssize{STREAM_PIECE_SIZE});
    g_object_unref(stream);
}

}  // namespace
}  // namespace tvl::shell::gtk

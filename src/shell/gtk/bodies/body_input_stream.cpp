#include "shell/gtk/bodies/body_input_stream.hpp"

#include "shell/gtk/main_thread.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

// WebKit reads a scheme response's body in reads of up to 8 KiB on the main loop and sends every
// piece it gets to the web process at once, in the size body_delivery() chose for the body; a pacer,
// when the body has a page, keeps the page's process from falling behind.
//
// A read is answered inside the call whenever bytes are at hand: a GTask would answer only on the
// next main-loop iteration, a round trip per piece. WebKit asks for the next piece from the answer's
// callback, so after MAX_INLINE_ANSWERS answers in a row one goes through the main loop, which keeps
// the stack bounded and lets the loop run.

namespace {

constexpr unsigned MAX_INLINE_ANSWERS = 32;

// The answer of one read, handed to the reader's callback and back to read_finish.
struct TvlReadResult {
    GObject parent_instance;
    GObject* source;
    gpointer user_data;
    gssize count;
    GError* error;
};
struct TvlReadResultClass {
    GObjectClass parent_class;
};

void tvl_read_result_async_result_init(GAsyncResultIface* iface);

G_DEFINE_TYPE_WITH_CODE(TvlReadResult, tvl_read_result, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, tvl_read_result_async_result_init))

void tvl_read_result_init(TvlReadResult*) {}

void tvl_read_result_finalize(GObject* object) {
    auto* result = reinterpret_cast<TvlReadResult*>(object);
    g_clear_object(&result->source);
    g_clear_error(&result->error);
    G_OBJECT_CLASS(tvl_read_result_parent_class)->finalize(object);
}

void tvl_read_result_class_init(TvlReadResultClass* klass) { G_OBJECT_CLASS(klass)->finalize = tvl_read_result_finalize; }

void tvl_read_result_async_result_init(GAsyncResultIface* iface) {
    iface->get_user_data = [](GAsyncResult* result) { return reinterpret_cast<TvlReadResult*>(result)->user_data; };
    iface->get_source_object = [](GAsyncResult* result) {
        return static_cast<GObject*>(g_object_ref(reinterpret_cast<TvlReadResult*>(result)->source));
    };
    iface->is_tagged = [](GAsyncResult*, gpointer) -> gboolean { return FALSE; };
}

// A read that waits: for the pool to read more, for the page to catch up, or for its turn on the main
// loop.
struct PendingRead {
    void* buffer;
    gsize count;
    GCancellable* cancellable;  // a reference, or null
    GAsyncReadyCallback callback;
    gpointer user_data;
};

struct StreamState {
    std::shared_ptr<tvl::shell::BodyWindow> window;
    std::shared_ptr<tvl::shell::ReadPacer> pacer;  // null when the body has no page to pace by
    std::size_t piece_size;
    unsigned inline_answers = 0;
    std::optional<PendingRead> waiting;
    gulong cancel_handler = 0;  // while `waiting` has a cancellable
};

struct TvlBodyInputStream {
    GInputStream parent_instance;
    StreamState* state;
};
struct TvlBodyInputStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(TvlBodyInputStream, tvl_body_input_stream, G_TYPE_INPUT_STREAM)

TvlBodyInputStream* as_body_stream(gpointer object) { return reinterpret_cast<TvlBodyInputStream*>(object); }

void answer(TvlBodyInputStream* self, const PendingRead& read, gssize count, GError* error) {
    auto* result = reinterpret_cast<TvlReadResult*>(g_object_new(tvl_read_result_get_type(), nullptr));
    result->source = G_OBJECT(g_object_ref(self));
    result->user_data = read.user_data;
    result->count = count;
    result->error = error;
    if (read.cancellable != nullptr) {
        g_object_unref(read.cancellable);
    }
    read.callback(G_OBJECT(self), G_ASYNC_RESULT(result), read.user_data);
    g_object_unref(result);
}

void resume_waiting_read(TvlBodyInputStream* self);

std::shared_ptr<TvlBodyInputStream> hold(TvlBodyInputStream* self) {
    return {as_body_stream(g_object_ref(self)), [](TvlBodyInputStream* stream) { g_object_unref(stream); }};
}

// Called on a pool thread when the window has more; brings the stream back to the main thread.
std::function<void()> wake_for(TvlBodyInputStream* self) {
    return [held = hold(self)] { tvl::shell::gtk::run_on_main_thread([held] { resume_waiting_read(held.get()); }); };
}

// Called on the main thread when the pacer lets the body go on.
std::function<void()> resume_for(TvlBodyInputStream* self) {
    return [held = hold(self)] { resume_waiting_read(held.get()); };
}

// Gives the waiting read another try on a later turn of the main loop.
void resume_on_idle(TvlBodyInputStream* self, int priority) {
    g_idle_add_full(
        priority,
        [](gpointer stream) {
            resume_waiting_read(as_body_stream(stream));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(self), g_object_unref);
}

// A read left waiting is answered as soon as it is cancelled: the engine lets go of a cancelled
// request only once its read is answered, and the page may never catch up (it went away). Not from
// inside the signal: answering disconnects this handler, which must not happen there.
void on_waiting_read_cancelled(GCancellable*, gpointer self) {
    resume_on_idle(as_body_stream(self), G_PRIORITY_DEFAULT);
}

void keep_waiting(TvlBodyInputStream* self, const PendingRead& read) {
    StreamState& state = *self->state;
    state.waiting = read;
    if (read.cancellable != nullptr && state.cancel_handler == 0) {
        state.cancel_handler =
            g_cancellable_connect(read.cancellable, G_CALLBACK(on_waiting_read_cancelled), self, nullptr);
    }
}

PendingRead stop_waiting(TvlBodyInputStream* self) {
    StreamState& state = *self->state;
    const PendingRead read = *std::exchange(state.waiting, std::nullopt);
    if (state.cancel_handler != 0) {
        g_cancellable_disconnect(read.cancellable, std::exchange(state.cancel_handler, 0));
    }
    return read;
}

// Answers the read now when the window and the page allow; false when it has to wait.
bool try_answer(TvlBodyInputStream* self, const PendingRead& read) {
    GError* error = nullptr;
    if (g_cancellable_set_error_if_cancelled(read.cancellable, &error)) {
        answer(self, read, -1, error);
        return true;
    }
    StreamState& state = *self->state;
    if (state.pacer && !state.pacer->may_hand_over()) {
        state.pacer->when_free(resume_for(self));
        return false;
    }
    const std::size_t count = std::min<std::size_t>(read.count, state.piece_size);
    tvl::shell::BodyWindow::Taken taken =
        state.window->take(std::span(static_cast<std::uint8_t*>(read.buffer), count), wake_for(self));
    switch (taken.state) {
        case tvl::shell::BodyWindow::Taken::State::bytes:
            if (state.pacer) {
                state.pacer->handed_over(tvl::shell::gtk::paced_weight(taken.count));
            }
            answer(self, read, static_cast<gssize>(taken.count), nullptr);
            return true;
        case tvl::shell::BodyWindow::Taken::State::end:
            answer(self, read, 0, nullptr);
            return true;
        case tvl::shell::BodyWindow::Taken::State::failed:
            answer(self, read, -1, g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", taken.error.c_str()));
            return true;
        case tvl::shell::BodyWindow::Taken::State::waiting:
            break;
    }
    return false;
}

void resume_waiting_read(TvlBodyInputStream* self) {
    if (!self->state->waiting) {
        return;
    }
    const PendingRead read = stop_waiting(self);
    if (!try_answer(self, read)) {
        keep_waiting(self, read);
    }
}

void body_stream_read_async(GInputStream* stream, void* buffer, gsize count, int io_priority,
                            GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    TvlBodyInputStream* self = as_body_stream(stream);
    StreamState& state = *self->state;
    const PendingRead read{buffer, count, cancellable == nullptr ? nullptr : G_CANCELLABLE(g_object_ref(cancellable)),
                           callback, user_data};
    if (state.inline_answers < MAX_INLINE_ANSWERS) {
        ++state.inline_answers;
        const bool answered = try_answer(self, read);
        --state.inline_answers;
        if (!answered) {
            keep_waiting(self, read);
        }
        return;
    }
    keep_waiting(self, read);
    resume_on_idle(self, io_priority);
}

gssize body_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    auto* answer = reinterpret_cast<TvlReadResult*>(result);
    if (answer->error != nullptr) {
        g_propagate_error(error, g_error_copy(answer->error));
        return -1;
    }
    return answer->count;
}

gssize body_stream_read(GInputStream*, void*, gsize, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "a response body is read asynchronously only");
    return -1;
}

gboolean body_stream_close(GInputStream* stream, GCancellable*, GError**) {
    as_body_stream(stream)->state->window->close();
    return TRUE;
}

void tvl_body_input_stream_init(TvlBodyInputStream*) {}

void tvl_body_input_stream_finalize(GObject* object) {
    TvlBodyInputStream* self = as_body_stream(object);
    self->state->window->close();
    delete self->state;
    G_OBJECT_CLASS(tvl_body_input_stream_parent_class)->finalize(object);
}

void tvl_body_input_stream_class_init(TvlBodyInputStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = tvl_body_input_stream_finalize;
    GInputStreamClass* stream_class = G_INPUT_STREAM_CLASS(klass);
    stream_class->read_fn = body_stream_read;
    stream_class->read_async = body_stream_read_async;
    stream_class->read_finish = body_stream_read_finish;
    stream_class->close_fn = body_stream_close;
}

}  // namespace

namespace tvl::shell::gtk {

std::size_t paced_weight(std::size_t piece_bytes) {
    constexpr std::size_t SHARED_MEMORY_FACTOR = 4;
    return piece_bytes > LARGEST_INLINE_PIECE ? piece_bytes * SHARED_MEMORY_FACTOR : piece_bytes;
}

BodyDelivery body_delivery(std::uint64_t body_size, BodyReader reader) {
    switch (reader) {
        case BodyReader::stream:
            return {STREAM_PIECE_SIZE, true};
        case BodyReader::blocked:
            // The engine gathers the pieces for the page: the fewer the better.
            return {BUFFERED_PIECE_SIZE, false};
        case BodyReader::engine:
            break;
    }
    return {body_size < MANY_PIECES_BYTES ? STREAM_PIECE_SIZE : BUFFERED_PIECE_SIZE, true};
}

GInputStream* new_body_input_stream(std::shared_ptr<BodyWindow> window, std::shared_ptr<ReadPacer> pacer,
                                    std::size_t piece_size) {
    auto* stream = as_body_stream(g_object_new(tvl_body_input_stream_get_type(), nullptr));
    stream->state = new StreamState{std::move(window), std::move(pacer), piece_size, 0, std::nullopt, 0};
    return G_INPUT_STREAM(stream);
}

}  // namespace tvl::shell::gtk

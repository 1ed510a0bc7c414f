/*
 * Implements a shell window on GTK and WebKitGTK: a toplevel window holding one web view, wired to
 * the page scripts, the command bridge, the navigation gate and download handling. The constructor
 * builds the content manager, then the view, then the window, and then applies the initial state.
 * Signals forwards each GTK or WebKit signal to a private method of the window. A command travels
 * from the page to the relay, then to on_command and GtkApp::handle_command, and its answer
 * returns on the main thread. Downloads that a link on an own page asked for are claimed, checked
 * against player input and saved. saving_ holds those in flight until they finish or the window
 * goes.
 */
#include "shell/gtk/gtk_window.hpp"

#include "page_scripts.hpp"
#include "shell/gtk/bodies/own_body_script.hpp"
#include "shell/gtk/bridge/bridge_scripts.hpp"
#include "shell/gtk/bridge/navigation_gate.hpp"
#include "shell/gtk/glib_ref.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/saves/download_saver.hpp"
#include "shell/gtk/saves/page_data_barrier.hpp"
#include "shell/shell_scheme.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace tvl::shell::gtk {
namespace {

// Every script is injected at document start, with no allow or block lists. A null world means the
// page's main world. The manager keeps its own reference to the script, so the local reference is
// dropped.
void add_user_script(WebKitUserContentManager* content, std::string_view source, const char* world,
                     WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME) {
    const std::string text(source);
    WebKitUserScript* script =
        world == nullptr
            ? webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Channels go from 0–255 to 0–1. For example, 128 becomes about 0.502.
GdkRGBA to_gdk(const Color& color) {
    return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

void set_window_background(GtkWidget* window, const Color& color) {
    GtkCssProvider* provider = gtk_css_provider_new();
    // CSS rgba() takes the colour channels as 0–255 but alpha as a fraction. Example: alpha 255
    // becomes 1.
    const std::string css = fmt::format("window {{ background-color: rgba({}, {}, {}, {}); }}", color.red,
                                        color.green, color.blue, color.alpha / 255.0);
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

std::string request_uri(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri == nullptr ? std::string() : std::string(uri);
}

constexpr std::string_view WINDOW_CLOSED = "the window was closed before it was written";
// A blob: address names the origin of the page that made its data: "blob:game://localhost/{id}".
constexpr std::string_view BLOB = "blob:";

// Why a download of the address that no download link of the program's own pages asked for is not
// saved: a blob: address tells whose page made its data; any other tells nothing of who started it (a
// frame of another site may have).
std::string foreign_download_reason(std::string_view address) {
    if (address.starts_with(BLOB)) {
        const std::string_view origin = address.substr(BLOB.size(), address.rfind('/') - BLOB.size());
        return fmt::format("its data is a page's of {}, not of the program's own", shown_address(origin));
    }
    return "no download link of the program's own pages asked for it";
}

// Lets GlibRef hold script message replies, which have a ref and unref of their own.
struct ScriptMessageReplyRefTraits {
    static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* reply) {
        return webkit_script_message_reply_ref(reply);
    }
    static void unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
};

using ScriptMessageReplyRef = GlibRef<WebKitScriptMessageReply, ScriptMessageReplyRefTraits>;

// A failed outcome reaches the page as a rejected promise carrying the message. dump's replace
// handler swaps out invalid UTF-8 instead of throwing.
void return_outcome(WebKitScriptMessageReply* reply, JSCContext* context, const CommandOutcome& outcome) {
    if (outcome.ok) {
        // The relay parses the text: a JSON value crosses to the page unchanged that way.
        const auto value = ObjectRef<JSCValue>::adopt(jsc_value_new_string(
            context, outcome.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
    } else {
        webkit_script_message_reply_return_error_message(reply, outcome.error.c_str());
    }
}

}  // namespace

// Static trampolines that receive the window as `data`. Returning FALSE lets GTK's default
// handling go on.
struct GtkShellWindow::Signals {
    static GtkShellWindow* self_of(gpointer data) { return static_cast<GtkShellWindow*>(data); }

    static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        self_of(data)->on_window_state(event->changed_mask, event->new_window_state);
        return FALSE;
    }

    static gboolean configure(GtkWidget*, GdkEvent*, gpointer data) {
        self_of(data)->on_configure();
        return FALSE;
    }

    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
        // on_delete always returns true, so GTK never destroys the window on close by itself; the
        // application decides that through window_closing.
        return self_of(data)->on_delete() ? TRUE : FALSE;
    }

    static void destroy(GtkWidget*, gpointer data) { self_of(data)->on_destroyed(); }

    // Only input that reaches the window from the display counts: a page's own events never come here.
    static gboolean button_press(GtkWidget*, GdkEvent*, gpointer data) {
        self_of(data)->player_input_.button_pressed(PlayerInput::Clock::now());
        return FALSE;
    }

    static gboolean key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
        self_of(data)->player_input_.key_pressed(event->hardware_keycode, event->time, PlayerInput::Clock::now());
        return FALSE;
    }

    static gboolean key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
        self_of(data)->player_input_.key_released(event->hardware_keycode);
        return FALSE;
    }

    static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        self_of(data)->player_input_.focus_lost();
        return FALSE;
    }

    static void download_finished(WebKitDownload* download, gpointer data) { self_of(data)->download_ended(download); }

    // WebKitGTK does not say which frame a navigation action is for. The top frame's navigations are
    // stopped before they start by the navigation gate where it can see them (navigation_gate.hpp); the
    // others are judged where the view does say which frame: at the main frame's response, before
    // anything of it is shown, or at its failure when it failed before any response. A refused load never
    // replaces the page, nor does an error page. Frames load as they would in a browser.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
        // A new-window action is used or ignored according to the window's handler. Returning TRUE
        // marks the decision as made.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            if (self_of(data)->decide_new_window(request_uri(action))) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            // Only a navigation to a download that a page asked for, and that the window has now
            // claimed, is ignored, because the window saves it itself. Every other navigation goes
            // on through the default handling.
            if (!self_of(data)->take_asked_download(request_uri(action))) {
                return FALSE;
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            return FALSE;
        }
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Only the main frame's own document is judged here; subresources and frames pass.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            return FALSE;
        }
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // An allowed response goes on through the default handling. A refused one is ignored, and
        // the load then ends in load-failed, where refused_url_ recognises it.
        if (self_of(data)->allow_main_frame_response(uri == nullptr ? std::string() : std::string(uri))) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*, gpointer data) {
        const std::string url = failing_uri == nullptr ? std::string() : std::string(failing_uri);
        // TRUE suppresses the error page, so the current page stays.
        return self_of(data)->keep_page_after_failed_load(url) ? TRUE : FALSE;
    }

    static void navigation_stopped(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        char* url = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        // The gate posts the stopped address as a plain string.
        self_of(data)->main_frame_stopped(url == nullptr ? std::string() : std::string(url));
        g_free(url);
    }

    static void download_link(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        // A null message becomes an empty string, which then fails to parse and is ignored.
        char* message = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
        self_of(data)->download_link_message(message == nullptr ? std::string() : std::string(message));
        g_free(message);
    }

    // window.open() reaches only this signal. The shell makes no windows for pages: the handler is told,
    // and the page gets no window either way.
    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        // The decision is ignored here: returning null makes no window either way.
        self_of(data)->decide_new_window(request_uri(action));
        return nullptr;
    }

    static gboolean script_message_with_reply(WebKitUserContentManager*, JSCValue* message,
                                              WebKitScriptMessageReply* reply, gpointer data) {
        char* text = jsc_value_to_string(message);
        // Returning TRUE tells WebKit the reply will come later. on_command's answer may then give
        // it from another thread.
        self_of(data)->on_command(text == nullptr ? std::string() : std::string(text), reply,
                                  jsc_value_get_context(message));
        g_free(text);
        return TRUE;
    }
};

// window_going_ is cancelled by abandon_saves, which lets a pending blob download learn that the
// window went. The content manager must exist before the view, which takes it when made, and the
// view before the window, which holds it.
GtkShellWindow::GtkShellWindow(GtkApp& app, WebKitWebContext* web_context, WindowOptions options)
    : app_(app),
      label_(options.label),
      options_(std::move(options)),
      window_going_(ObjectRef<GCancellable>::adopt(g_cancellable_new())) {
    g_assert(app_.on_main_thread());
    make_view(web_context, make_content_manager());
    make_window();
    apply_initial_state();
}

// The page's scripts: the bridge in the top frame's world, the readers of large bodies in the world of
// every frame of the program's own schemes, the relay and the navigation gate in the bridge's isolated
// world, and the application's initialization script.
WebKitUserContentManager* GtkShellWindow::make_content_manager() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_user_script(content, scripts::PAGE_BRIDGE, nullptr);
    add_user_script(content, own_body_script(app_.own_schemes()), nullptr, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    add_user_script(content, scripts::BRIDGE_RELAY, BRIDGE_WORLD);
    if (options_.initialization_script) {
        add_user_script(content, *options_.initialization_script, nullptr);
    }
    // The handler lives only in the bridge world, so only scripts there, such as the relay, can
    // post to it.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, BRIDGE_WORLD);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                     G_CALLBACK(Signals::script_message_with_reply), this);

    // The gate script and its two handlers are added only when the window limits the top frame's
    // schemes. make_view enables the gate's features under the same condition.
    if (!options_.main_frame_schemes.empty()) {
        add_user_script(content,
                        navigation_gate_script(options_.main_frame_schemes, options_.download_schemes,
                                               app_.own_schemes()),
                        BRIDGE_WORLD, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
        webkit_user_content_manager_register_script_message_handler_in_world(content, NAVIGATION_GATE_HANDLER,
                                                                             BRIDGE_WORLD);
        g_signal_connect(content, (std::string("script-message-received::") + NAVIGATION_GATE_HANDLER).c_str(),
                         G_CALLBACK(Signals::navigation_stopped), this);
        webkit_user_content_manager_register_script_message_handler_in_world(content, DOWNLOAD_GATE_HANDLER,
                                                                             BRIDGE_WORLD);
        g_signal_connect(content, (std::string("script-message-received::") + DOWNLOAD_GATE_HANDLER).c_str(),
                         G_CALLBACK(Signals::download_link), this);
    }
    return content;
}

void GtkShellWindow::make_view(WebKitWebContext* web_context, WebKitUserContentManager* content) {
    // The view keeps its own reference to the content manager, so the reference from
    // webkit_user_content_manager_new is dropped.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (!options_.main_frame_schemes.empty()) {
        enable_navigation_gate(webkit_web_view_get_settings(view_));
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decide_policy), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::load_failed), this);
    g_signal_connect(view_, "create", G_CALLBACK(Signals::create), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(Signals::button_press), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(Signals::key_press), this);
    g_signal_connect(view_, "key-release-event", G_CALLBACK(Signals::key_release), this);
    g_signal_connect(view_, "focus-out-event", G_CALLBACK(Signals::focus_out), this);
}

void GtkShellWindow::make_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, options_.title.c_str());
    // The default size is the inner size. A minimum size goes to GTK as a geometry hint.
    gtk_window_set_default_size(window, options_.inner_size.width, options_.inner_size.height);
    if (options_.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = options_.min_inner_size->width;
        hints.min_height = options_.min_inner_size->height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options_.centered) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (options_.background_color) {
        // The colour is applied both to the window's CSS and to the view's background.
        set_window_background(window_, *options_.background_color);
        const GdkRGBA rgba = to_gdk(*options_.background_color);
        webkit_web_view_set_background_color(view_, &rgba);
    }
    // The window now holds the view. Destroying the window takes the view with it.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::window_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::configure), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(Signals::destroy), this);
}

void GtkShellWindow::apply_initial_state() {
    if (options_.maximized) {
        gtk_window_maximize(GTK_WINDOW(window_));
    }
    if (options_.fullscreen) {
        request_fullscreen(true);
    }
    // The window is shown last, after maximize and fullscreen have been asked for.
    if (options_.visible) {
        gtk_widget_show(window_);
    }
}

GtkShellWindow::~GtkShellWindow() {
    // Any pending saves are abandoned first. The window's handlers are then disconnected, so its
    // destroy signal cannot call back into this object while it is being destroyed. window_ is
    // already null when the window was destroyed before.
    abandon_saves();
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

void GtkShellWindow::load() {
    // App pages load from the shell scheme at host localhost. Example: the text "index.html" gives
    // SHELL_SCHEME followed by "://localhost/index.html". Other addresses load as given.
    const std::string uri = options_.url.kind == WindowUrl::Kind::AppPage
                                ? fmt::format("{}://localhost/{}", SHELL_SCHEME, options_.url.text)
                                : options_.url.text;
    webkit_web_view_load_uri(view_, uri.c_str());
}

Result<void> GtkShellWindow::require_alive() const {
    // GTK is not thread-safe: a window is used on the main thread only, which the shell hands calls to.
    g_assert(app_.on_main_thread());
    if (window_ == nullptr) {
        return failure(fmt::format("window `{}` has been destroyed", label_));
    }
    return success();
}

Result<void> GtkShellWindow::show() {
    if (auto alive = require_alive(); !alive) {
        return alive;
    }
    gtk_widget_show(window_);
    return success();
}

Result<void> GtkShellWindow::set_focus() {
    if (auto alive = require_alive(); !alive) {
        return alive;
    }
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return success();
}

Result<void> GtkShellWindow::unminimize() {
    if (auto alive = require_alive(); !alive) {
        return alive;
    }
    gtk_window_deiconify(GTK_WINDOW(window_));
    return success();
}

Result<void> GtkShellWindow::destroy() {
    if (auto alive = require_alive(); !alive) {
        return alive;
    }
    // The destroy signal then runs on_destroyed, which clears the pointers and removes the window
    // from the application.
    gtk_widget_destroy(window_);
    return success();
}

Result<bool> GtkShellWindow::is_fullscreen() {
    if (auto alive = require_alive(); !alive) {
        return alive.error();
    }
    // A pending request is reported before the state GTK last reported, so a caller sees what it
    // asked for straight after asking.
    return fullscreen_requested_.value_or(fullscreen_);
}

Result<void> GtkShellWindow::set_fullscreen(bool fullscreen) {
    if (auto alive = require_alive(); !alive) {
        return alive;
    }
    request_fullscreen(fullscreen);
    return success();
}

void GtkShellWindow::request_fullscreen(bool fullscreen) {
    // Asking for the reported state with nothing pending changes nothing, and no answer would come.
    if (fullscreen_requested_ || fullscreen != fullscreen_) {
        fullscreen_requested_ = fullscreen;
    }
    if (fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
}

Result<bool> GtkShellWindow::is_maximized() {
    if (auto alive = require_alive(); !alive) {
        return alive.error();
    }
    return maximized_;
}

Result<void> GtkShellWindow::maximize() {
    if (auto alive = require_alive(); !alive) {
        return alive;
    }
    gtk_window_maximize(GTK_WINDOW(window_));
    return success();
}

Result<WindowPlacement> GtkShellWindow::placement() {
    if (auto alive = require_alive(); !alive) {
        return alive.error();
    }
    GtkWindow* window = GTK_WINDOW(window_);
    WindowPlacement placement;
    // A positive normal width means a configure event has recorded the normal geometry.
    if (normal_width_ > 0) {
        placement.width = normal_width_;
        placement.height = normal_height_;
        placement.x = normal_x_;
        placement.y = normal_y_;
    } else {
        // Never shown in its normal state: what it would open with.
        gtk_window_get_default_size(window, &placement.width, &placement.height);
        gtk_window_get_position(window, &placement.x, &placement.y);
    }
    placement.maximized = maximized_;
    placement.visible = gtk_widget_get_visible(window_);
    placement.decorated = gtk_window_get_decorated(window);
    placement.fullscreen = fullscreen_;
    return placement;
}

Result<void> GtkShellWindow::apply_placement(const WindowPlacement& placement, WindowStateFlags flags) {
    if (auto alive = require_alive(); !alive) {
        return alive;
    }
    GtkWindow* window = GTK_WINDOW(window_);
    // Each flag applies only its own part. Size needs a positive width and height. Visibility can
    // only show the window, never hide it.
    if ((flags & WINDOW_STATE_SIZE) && placement.width > 0 && placement.height > 0) {
        gtk_window_set_default_size(window, placement.width, placement.height);
        gtk_window_resize(window, placement.width, placement.height);
    }
    if (flags & WINDOW_STATE_POSITION) {
        // GTK_WIN_POS_NONE keeps a centring request from overriding the move.
        gtk_window_set_position(window, GTK_WIN_POS_NONE);
        gtk_window_move(window, placement.x, placement.y);
    }
    if (flags & WINDOW_STATE_DECORATIONS) {
        gtk_window_set_decorated(window, placement.decorated);
    }
    if (flags & WINDOW_STATE_MAXIMIZED) {
        placement.maximized ? gtk_window_maximize(window) : gtk_window_unmaximize(window);
    }
    if (flags & WINDOW_STATE_FULLSCREEN) {
        request_fullscreen(placement.fullscreen);
    }
    if ((flags & WINDOW_STATE_VISIBLE) && placement.visible) {
        gtk_widget_show(window_);
    }
    return success();
}

void GtkShellWindow::on_window_state(unsigned changed_mask, unsigned new_state) {
    // Each state bit is updated only when the event marks it as changed.
    if (changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
        maximized_ = (new_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    if (changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
        fullscreen_ = (new_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        // The answer to the last request: from now on the reported state is the state.
        if (fullscreen_requested_ == fullscreen_) {
            fullscreen_requested_.reset();
        }
    }
    if (changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
        iconified_ = (new_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
}

void GtkShellWindow::on_configure() {
    // The normal geometry is recorded only in the normal state, so a maximized, fullscreen or
    // minimized size never replaces it.
    if (maximized_ || fullscreen_ || iconified_) {
        return;
    }
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_get_size(window, &normal_width_, &normal_height_);
    gtk_window_get_position(window, &normal_x_, &normal_y_);
}

bool GtkShellWindow::on_delete() {
    app_.window_closing(*this);
    return true;
}

void GtkShellWindow::on_destroyed() {
    abandon_saves();
    // The pointers are cleared so that require_alive fails from now on. window_destroyed comes
    // last, because dropping the application's shared pointer may destroy this window.
    window_ = nullptr;
    view_ = nullptr;
    app_.window_destroyed(*this);
}

bool GtkShellWindow::allow_main_frame_response(const std::string& url) {
    // With no handler, every response is allowed. A refused address is remembered so the
    // load-failed that follows does not ask the handler a second time.
    const bool allowed = !options_.on_navigation || options_.on_navigation(*this, url);
    refused_url_ = allowed ? std::nullopt : std::optional<std::string>(url);
    return allowed;
}

bool GtkShellWindow::keep_page_after_failed_load(const std::string& url) {
    // A load refused at its response ends here as well; it was judged once already.
    const bool refused_at_response = refused_url_ == url;
    // The remembered address is cleared on every failure, so it only ever matches the next one.
    refused_url_.reset();
    return refused_at_response || (options_.on_navigation && !options_.on_navigation(*this, url));
}

void GtkShellWindow::main_frame_stopped(const std::string& url) {
    if (options_.on_navigation) {
        // Told so that it can hand the address on; the navigation is gone whatever it answers.
        static_cast<void>(options_.on_navigation(*this, url));
    }
    // The gate lets every download of these schemes go on: this one the engine did not take for a
    // download, as when the link's name holds a line break, and it is no page to show either.
    if (is_download_scheme(url) && options_.on_download_ended) {
        options_.on_download_ended(failure(fmt::format(
            "cannot save {}: the browser engine took the link for no download (it drops a download name that "
            "holds a line break), and the window shows no page's data as a page",
            shown_address(url))));
    }
}

void GtkShellWindow::download_link_message(const std::string& message) {
    // Parsing does not throw, and anything but an object is ignored. An "ended" message wins over
    // an ask. An ask is recorded only when its id, address and name are all strings.
    const nlohmann::json posted = nlohmann::json::parse(message, nullptr, false);
    const auto text = [&posted](const char* key) -> const std::string* {
        const auto found = posted.find(key);
        return found == posted.end() || !found->is_string() ? nullptr : &found->get_ref<const std::string&>();
    };
    if (!posted.is_object()) {
        return;
    }
    if (const std::string* ended = text("ended")) {
        asked_downloads_.turn_ended(*ended);
        return;
    }
    const std::string* id = text("ask");
    const std::string* address = text("address");
    const std::string* name = text("name");
    if (id != nullptr && address != nullptr && name != nullptr) {
        asked_downloads_.asked(*id, *address, *name, AskedDownloads::Clock::now());
    }
}

bool GtkShellWindow::take_asked_download(const std::string& url) {
    const auto now = AskedDownloads::Clock::now();
    // An address nobody asked for is not claimed. Returning false then lets the navigation go on
    // normally.
    auto name = asked_downloads_.claim(url, now);
    if (!name) {
        return false;
    }
    // From here on, returning true means the navigation is ignored, whether the save is refused or
    // started.
    if (const auto refusal = player_input_.take_save(now)) {
        if (options_.on_download_ended) {
            options_.on_download_ended(failure(download_refusal(url, *refusal)));
        }
        return true;
    }
    // The window downloads it itself: of the download links that a frame follows in one turn, the engine
    // would keep only the last.
    if (!url.starts_with(BLOB)) {
        start_download(url, std::move(*name));
        return true;
    }
    // A blob: download waits until the page's data has reached the engine. The callback copies
    // on_download_ended, so a window that closes in the meantime can still report the failure.
    when_page_data_reached_engine(
        view_, url, window_going_.get(),
        [this, url, name = std::move(*name), ended = options_.on_download_ended](bool window_stays) mutable {
            if (window_stays) {
                start_download(url, std::move(name));
            } else if (ended) {
                ended(failure(download_failure(url, WINDOW_CLOSED)));
            }
        });
    return true;
}

void GtkShellWindow::start_download(const std::string& url, std::string name) {
    // The download comes back as a new reference, adopted here. save then takes a further
    // reference of its own for saving_.
    const auto download = ObjectRef<WebKitDownload>::adopt(webkit_web_view_download_uri(view_, url.c_str()));
    save(download.get(), std::move(name));
}

bool GtkShellWindow::is_download_scheme(const std::string& url) const {
    // g_uri_peek_scheme gives the scheme in lower case. The download schemes are kept in lower
    // case too, so the two compare directly.
    const char* scheme = g_uri_peek_scheme(url.c_str());
    return scheme != nullptr && std::ranges::find(options_.download_schemes, scheme) != options_.download_schemes.end();
}

bool GtkShellWindow::is_own_data(const std::string& url) const {
    if (!url.starts_with(BLOB)) {
        return false;
    }
    const char* scheme = g_uri_peek_scheme(url.c_str() + BLOB.size());
    return scheme != nullptr && std::ranges::find(app_.own_schemes(), scheme) != app_.own_schemes().end();
}

bool GtkShellWindow::shows(const WebKitWebView* view) const { return view != nullptr && view == view_; }

void GtkShellWindow::download_started(WebKitDownload* download) {
    // Downloads listed in saving_ were started by start_download and are already being saved.
    if (std::ranges::any_of(saving_, [download](const auto& entry) { return entry.get() == download; })) {
        // One the window started itself.
        return;
    }
    const std::string uri(download_address(download));
    if (!is_download_scheme(uri)) {
        // Asked for by a frame: the navigation handler hands it on as it would the top frame's link to the
        // address.
        webkit_download_cancel(download);
        if (options_.on_navigation) {
            static_cast<void>(options_.on_navigation(*this, uri));
        }
        return;
    }
    // From here the address has a download scheme. It must be a blob: address of the program's own
    // origins, and player input must allow a save. When both hold, the download is saved under the
    // engine's suggested name.
    if (!is_own_data(uri)) {
        refuse_download(download, options_.on_download_ended, foreign_download_reason(uri));
        return;
    }
    if (const auto refusal = player_input_.take_save(PlayerInput::Clock::now())) {
        refuse_download(download, options_.on_download_ended, *refusal);
        return;
    }
    save(download, "");
}

void GtkShellWindow::save(WebKitDownload* download, std::string name) {
    const auto own_folder = app_.local_data_dir();
    // Passes the local data folder, or an empty path when that folder cannot be resolved.
    gtk::save_download(download, own_folder ? *own_folder : std::filesystem::path(), std::move(name),
                       options_.on_download_ended);
    // saving_ holds a reference until the finished signal reaches download_ended.
    saving_.push_back(ObjectRef<WebKitDownload>::share(download));
    g_signal_connect(download, "finished", G_CALLBACK(Signals::download_finished), this);
}

void GtkShellWindow::download_ended(WebKitDownload* download) {
    // Disconnects first, so the dropped reference cannot lead back into this window.
    g_signal_handlers_disconnect_by_data(download, this);
    std::erase_if(saving_, [download](const auto& entry) { return entry.get() == download; });
}

void GtkShellWindow::abandon_saves() {
    // The cancellable is cancelled first, so a pending blob wait reports that the window is gone.
    // exchange empties saving_, so a later call finds nothing left to abandon.
    g_cancellable_cancel(window_going_.get());
    for (const auto& download : std::exchange(saving_, {})) {
        g_signal_handlers_disconnect_by_data(download.get(), this);
        abandon_download(download.get(), WINDOW_CLOSED);
    }
}

bool GtkShellWindow::decide_new_window(const std::string& url) {
    // With no handler, every new window is allowed.
    return !options_.on_new_window || options_.on_new_window(*this, url);
}

Result<void> GtkShellWindow::open_in_default_browser(const std::string& url) {
    // Player input may refuse the opening. A launch error is freed, and the call still returns
    // success.
    if (const auto refusal = player_input_.take_browser_opening(PlayerInput::Clock::now())) {
        return failure(fmt::format("refused to open {} in the default browser: {}", shown_address(url), *refusal));
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        g_error_free(error);
    }
    return success();
}

void GtkShellWindow::on_command(const std::string& message, WebKitScriptMessageReply* reply_handle,
                                JSCContext* context_handle) {
    // WebKit is answered, and its reply and script context let go of, on the main thread, whichever
    // thread answers.
    auto answer = [reply = ScriptMessageReplyRef::share(reply_handle),
                   context = ObjectRef<JSCContext>::share(context_handle)](CommandOutcome outcome) mutable {
        run_on_main_thread([reply = std::move(reply), context = std::move(context), outcome = std::move(outcome)] {
            return_outcome(reply.get(), context.get(), outcome);
        });
    };
    const nlohmann::json relayed = nlohmann::json::parse(message, nullptr, false);
    // The relay posts [page address, call JSON]. Any other shape is answered with a failure.
    if (!relayed.is_array() || relayed.size() != 2 || !relayed[0].is_string() || !relayed[1].is_string()) {
        answer(CommandOutcome::failure("malformed command message"));
        return;
    }
    app_.handle_command(*this, relayed[0].get<std::string>(), relayed[1].get<std::string>(), std::move(answer));
}

}  // namespace tvl::shell::gtk

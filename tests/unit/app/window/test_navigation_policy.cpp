/*
 * Tests the window's navigation policy and the script injected into the page. is_internal_url
 * decides by scheme: about, game and tvl stay in the view, and every other scheme leaves it.
 * allow_navigation and deny_new_window pass lowercase http and https addresses to the window's
 * default-browser opening and log a refusal from it. The initialization script is run in Node
 * against a small harness window, and its output lists which events the script cancelled and which
 * commands it sent.
 */
#include "tests/support/temp_log_folder.hpp"
#include "app/window/init_script.hpp"
#include "app/window/navigation_policy.hpp"
#include "platform/process.hpp"
#include "shell/memory/memory_window.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvl::app {
namespace {

namespace fs = std::filesystem;

TEST(NavigationPolicy, InternalUrls) {
    // The scheme must match exactly, so "gamex" is external. "about" is matched regardless of
    // case. The rest of an internal address is not validated, and http or https is external on any
    // host, localhost included. A blob address is external even when it wraps a game address.
    const std::pair<const char*, bool> cases[] = {
        {"about:blank", true},
        {"ABOUT:blank", true},
        {"game://localhost/index.html", true},
        {"tvl://localhost/index.html", true},
        // Addresses as the browser reports them: characters a strict URI parse refuses stay internal.
        {"game://localhost/index.html#a|b", true},
        {"game://localhost/index.html#{\"level\":1}", true},
        {"game://localhost/index.html?x=[1]", true},
        {"game://localhost/two.html?a=b|c", true},
        {"game://localhost/a^b`c/[d]?%#%zz", true},
        // Nothing of ours serves http or https, on any host.
        {"https://game.localhost/index.html", false},
        {"http://game.localhost:8080/index.html", false},
        {"http://ipc.localhost/toggle_fullscreen", false},
        {"https://tvl.localhost/", false},
        {"https://localhost/", false},
        {"https://example.com/", false},
        {"https://example.com/?q=a|b", false},
        {"mailto:someone@example.com", false},
        {"file:///etc/passwd", false},
        {"data:text/html,hi", false},
        {"blob:game://localhost/0b3c", false},
        {"gamex://localhost/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [text, internal] : cases) {
        EXPECT_EQ(is_internal_url(text), internal) << text;
    }
}

// A window of the in-memory shell, whose opening of the default browser the test may have refused.
class WindowTest : public testing::Test {
protected:
    shell::MemoryWindow& new_window() {
        // Each case gets a fresh window, so the opened addresses and injected failures of one case
        // cannot carry into the next. Replacing window_ destroys the previous window, so a
        // reference from new_window is good only until the next call.
        window_ = std::make_unique<shell::MemoryWindow>(shell::WindowOptions(), nullptr);
        return *window_;
    }
    std::vector<std::string> log_messages() const { return folder_.log_messages(); }

    test::TempLogFolder folder_{"navigation-policy-test"};
    std::unique_ptr<shell::MemoryWindow> window_;
};

TEST_F(WindowTest, NavigationsStayInsideAndWebAddressesGoToTheBrowser) {
    struct Case {
        const char* url;
        bool allowed;
        bool opened;
    };
    // Only http and https in lowercase reach the default browser. The uppercase form, mailto, file
    // and unparseable text are refused without being opened.
    const Case cases[] = {
        {"game://localhost/level2.html", true, false},
        {"about:blank", true, false},
        {"game://localhost/two.html?a=b|c", true, false},
        {"https://game.localhost/x", false, true},
        {"https://example.com/page?q=1", false, true},
        {"http://example.com/", false, true},
        {"mailto:someone@example.com", false, false},
        {"file:///home/user/save.dat", false, false},
        {"HTTPS://EXAMPLE.COM/", false, false},
        {"not a url", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        shell::MemoryWindow& window = new_window();
        EXPECT_EQ(allow_navigation(window, c.url), c.allowed);
        EXPECT_EQ(window.opened_urls(), c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    }
    EXPECT_TRUE(log_messages().empty());
}

TEST_F(WindowTest, NewWindowsAreAlwaysRefused) {
    struct Case {
        const char* url;
        bool opened;
    };
    // The return value is false in every case. Only web addresses are handed on, including ones on
    // game.localhost, while internal and javascript addresses are dropped.
    const Case cases[] = {
        {"https://example.com/", true},
        {"http://game.localhost/index.html", true},
        {"game://localhost/index.html", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        shell::MemoryWindow& window = new_window();
        EXPECT_FALSE(deny_new_window(window, c.url));
        EXPECT_EQ(window.opened_urls(), c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    }
}

// The window opens the default browser only on the player's input: a refusal is logged with its reason,
// and the navigation or new window is refused all the same.
TEST_F(WindowTest, ARefusedOpeningOfTheDefaultBrowserIsLogged) {
    shell::MemoryWindow& window = new_window();
    const std::string refusal = "refused to open https://example.com/ in the default browser: no click or key press "
                                "of the player's came in the 5 s before it";
    // Every later opening of the default browser on this window fails with this message, which the
    // policy logs as it stands.
    window.fail(shell::WindowOperation::OpenInDefaultBrowser, refusal);
    EXPECT_FALSE(allow_navigation(window, "https://example.com/"));
    EXPECT_FALSE(deny_new_window(window, "https://example.com/"));
    // Only web addresses are ever handed on, so only they can be refused.
    EXPECT_FALSE(allow_navigation(window, "mailto:someone@example.com"));
    EXPECT_TRUE(window.opened_urls().empty());
    EXPECT_EQ(log_messages(), (std::vector<std::string>{refusal, refusal}));
}

// Runs INIT_SCRIPT in Node against a stand-in for the page's window, dispatches the events, and gives
// what the script did: which events it cancelled and which commands it sent.
std::optional<std::string> run_init_script(const fs::path& folder, bool with_bridge) {
    const fs::path harness = folder / "harness.js";
    // The harness records each addEventListener call in listeners. When asked, it also defines the
    // command bridge that records invoke calls, and it defines both before the script so they
    // exist whenever the script reaches for them. It then appends INIT_SCRIPT, fires each event at
    // the matching listeners and prints one line per result.
    std::ofstream(harness) << "const listeners = [];\n"
                              "const calls = [];\n"
                              "globalThis.window = { addEventListener: (type, listener, options) => "
                              "listeners.push({ type, listener, options }) };\n"
                           << (with_bridge ? "window.__TVL_IPC__ = { invoke: (command, args) => "
                                             "{ calls.push([command, args]); return Promise.resolve(null); } };\n"
                                           : "")
                           << INIT_SCRIPT
                           << "\nconst fire = (type, fields) => {\n"
                              "  const event = { type, ctrlKey: false, altKey: false, repeat: false, ...fields,\n"
                              "    cancelled: false, preventDefault() { this.cancelled = true; } };\n"
                              "  for (const l of listeners) if (l.type === type) l.listener(event);\n"
                              "  return event.cancelled ? 'cancelled' : 'passed';\n"
                              "};\n"
                              "const results = [\n"
                              "  ['contextmenu', fire('contextmenu', {})],\n"
                              "  ...['F5', 'F1', 'BrowserBack', 'F2', 'a', 'ArrowLeft', 'f5'].map((key) =>\n"
                              "    [key, fire('keydown', { key })]),\n"
                              "  ...['r', 'R', 'p', 'f', '0', '+', '=', '-', 'a', 'ArrowLeft'].map((key) =>\n"
                              "    ['Ctrl+' + key, fire('keydown', { key, ctrlKey: true })]),\n"
                              "  ...['ArrowLeft', 'ArrowRight', 'ArrowUp'].map((key) =>\n"
                              "    ['Alt+' + key, fire('keydown', { key, altKey: true })]),\n"
                              "  ['F11', fire('keydown', { key: 'F11' })],\n"
                              "  ['F11 repeat', fire('keydown', { key: 'F11', repeat: true })],\n"
                              "  ['wheel', fire('wheel', {})],\n"
                              "  ['Ctrl+wheel', fire('wheel', { ctrlKey: true })],\n"
                              "];\n"
                              "const wheel = listeners.find((l) => l.type === 'wheel');\n"
                              "results.push(['wheel options', JSON.stringify(wheel.options)]);\n"
                              "results.push(['capture', String(listeners.every((l) => l.options === true || "
                              "l.options.capture === true))]);\n"
                              "results.push(['calls', JSON.stringify(calls)]);\n"
                              "console.log(results.map(([what, result]) => what + ': ' + result).join('\\n'));\n";
    // Standard error is merged into the output, so a Node error ends up in the failure message
    // below.
    const std::string command = "node " + harness.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return std::nullopt;
    }
    std::string output;
    char buffer[512];
    // fread returns 0 at end of output, and that ends the loop.
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, count);
    }
    // A non-zero exit means Node or the script failed. A popen failure returns nullopt without a
    // message of its own, and the test's assertion then catches it.
    if (::pclose(pipe) != 0) {
        ADD_FAILURE() << output;
        return std::nullopt;
    }
    return output;
}

TEST(InitScript, CancelsBrowserDefaultsAndSendsF11ToTheCommandBridge) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node is not installed";
    }
    // The process id in the folder name keeps concurrent test runs from sharing the harness file.
    const fs::path folder =
        fs::temp_directory_path() / ("tvl-init-script-" + std::to_string(platform::current_process_id()));
    fs::create_directories(folder);
    const auto with_bridge = run_init_script(folder, true);
    const auto without_bridge = run_init_script(folder, false);
    // The folder is removed before the assertion, so a failed run still cleans up.
    fs::remove_all(folder);
    ASSERT_TRUE(with_bridge && without_bridge);

    // Keys are matched with case, so "f5" passes while "F5" is cancelled. The wheel listener must
    // be non-passive, because a passive listener cannot cancel Ctrl+wheel. Every listener
    // registers for the capture phase.
    const std::string expected_events = "contextmenu: cancelled\n"
                                        "F5: cancelled\nF1: cancelled\nBrowserBack: cancelled\nF2: passed\n"
                                        "a: passed\nArrowLeft: passed\nf5: passed\n"
                                        "Ctrl+r: cancelled\nCtrl+R: cancelled\nCtrl+p: cancelled\nCtrl+f: cancelled\n"
                                        "Ctrl+0: cancelled\nCtrl++: cancelled\nCtrl+=: cancelled\nCtrl+-: cancelled\n"
                                        "Ctrl+a: passed\nCtrl+ArrowLeft: passed\n"
                                        "Alt+ArrowLeft: cancelled\nAlt+ArrowRight: cancelled\nAlt+ArrowUp: passed\n"
                                        "F11: cancelled\nF11 repeat: cancelled\n"
                                        "wheel: passed\nCtrl+wheel: cancelled\n"
                                        "wheel options: {\"capture\":true,\"passive\":false}\n"
                                        "capture: true\n";
    // F11 sends one toggle_fullscreen without arguments; its repeat sends none.
    EXPECT_EQ(*with_bridge, expected_events + "calls: [[\"toggle_fullscreen\",null]]\n");
    // Without the bridge, the script still cancels the same events, sends nothing and exits
    // cleanly.
    EXPECT_EQ(*without_bridge, expected_events + "calls: []\n");
}

}  // namespace
}  // namespace tvl::app

#pragma once

#include "app/files/game_scheme.hpp"
#include "shell/shell_scheme.hpp"
#include "shell/window.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::app {

// The schemes of the program's own addresses: "about", the shell's own and the game's.
inline constexpr std::array<std::string_view, 3> INTERNAL_SCHEMES{"about", shell::SHELL_SCHEME, GAME_SCHEME};

// The schemes of data that a page made itself: saving it as a file takes nothing from outside.
inline constexpr std::array<std::string_view, 2> PAGE_DATA_SCHEMES{"blob", "data"};

// The schemes whose addresses the game may save as files when it asks to (a download link): the
// program's own and the page's own data. A download of any other address is a navigation like any
// other.
std::vector<std::string> download_schemes();

// Whether the address belongs to the program: its scheme, as the browser parsed the address, is one
// of INTERNAL_SCHEMES. An http or https address is never internal, whatever its host: nothing of ours
// serves one.
bool is_internal_url(std::string_view url);

// Hands an http or https address to the user's default browser on behalf of the window's page, which
// the window allows only on the player's own input (a refusal is logged); any other text is dropped.
void open_external(shell::Window& window, std::string_view url);

// The window's navigation handler: internal addresses load in the view; any other is refused, and
// opened in the default browser when it is a web address.
bool allow_navigation(shell::Window& window, const std::string& url);

// The window's new-window handler: every new window is refused; a web address, internal or not, is
// opened in the default browser instead. Always false.
bool deny_new_window(shell::Window& window, const std::string& url);

}  // namespace tvl::app

#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitSettings WebKitSettings;

namespace tvl::shell::gtk {

// Stops the top frame's navigations to addresses outside the given schemes before the browser makes
// them. WebKitGTK's navigation decision does not say which frame a navigation is for, and by the main
// frame's response its request has been sent with the page's cookies and form data. The Navigation
// API's "navigate" event does tell: it fires on the top frame's own `navigation` object before any
// request, and cancelling it leaves the page as it is. A script in the bridge's isolated world, which
// pages cannot reach, listens there and posts each address it stops to NAVIGATION_GATE_HANDLER.
// Navigations it does not see (by the API's standard, those started by a document of another origin,
// such as a frame's link with target=_top) are still judged at their response.
inline constexpr const char* NAVIGATION_GATE_HANDLER = "tvlNavigation";
// The gate posts here the start of the address of each download of the page's own data that it lets
// go on, when the page asks for it.
inline constexpr const char* DOWNLOAD_GATE_HANDLER = "tvlDownload";

// The gate script for the bridge world, letting through addresses of `schemes`, and downloads (a
// navigation whose link asks to save its address) of `download_schemes` (both in lower case).
std::string navigation_gate_script(const std::vector<std::string>& schemes,
                                  const std::vector<std::string>& download_schemes);

// Turns on the engine features that the gate needs: the Navigation API, and no preconnection on a
// link click, which would otherwise open a connection to the link's host before the gate has spoken.
void enable_navigation_gate(WebKitSettings* settings);

}  // namespace tvl::shell::gtk

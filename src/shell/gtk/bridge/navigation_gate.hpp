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
// In every frame of the program's own origins the gate posts here each download link to an address of
// the download schemes that the page follows, as {ask: id, address: the address's first
// DOWNLOAD_KEY_BYTES, name: the link's name for the file}, and {ended: id} once the page's turn in
// which it asked has ended.
inline constexpr const char* DOWNLOAD_GATE_HANDLER = "tvlDownload";

// The gate script for the bridge world of every frame: letting the top frame go to addresses of
// `schemes`, and asking for downloads of `download_schemes` in frames whose origin has one of
// `own_schemes` (all in lower case).
std::string navigation_gate_script(const std::vector<std::string>& schemes,
                                  const std::vector<std::string>& download_schemes,
                                  const std::vector<std::string_view>& own_schemes);

void enable_navigation_gate(WebKitSettings* settings);

}  // namespace tvl::shell::gtk

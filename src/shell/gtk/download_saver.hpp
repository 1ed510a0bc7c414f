#pragma once

#include "shell/window.hpp"

typedef struct _WebKitDownload WebKitDownload;

namespace tvl::shell::gtk {

// Saves a download that a window's view started in the user's download folder (the desktop's
// download folder when it names an existing folder, else the home folder), under the page's suggested
// name made safe and never over a file that exists, and tells `ended` where it went or why it failed.
// Holds what it needs on the download itself: the window may be gone before the download ends.
void save_download(WebKitDownload* download, DownloadEnded ended);

}  // namespace tvl::shell::gtk

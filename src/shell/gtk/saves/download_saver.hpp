#pragma once

#include "shell/window.hpp"

#include <filesystem>
#include <string>
#include <string_view>

typedef struct _WebKitDownload WebKitDownload;

namespace tvl::shell::gtk {

// An address cut short enough for a message: a data: address can hold a whole file.
std::string shown_address(std::string_view address);

// The address a download was started for; empty when it has none.
std::string_view download_address(WebKitDownload* download);

// Saves a download that a window's view started in the user's download folder (the desktop's
// download folder when it names an existing folder, else the home folder), under `name` (the page's
// name for the file; the engine's suggestion when empty) made safe and never over anything that exists
// (shell/saves/staged_save.hpp: the engine writes into a private folder first, in `own_folder` when
// that is on the download folder's filesystem, else in the download folder itself). A save that would
// leave the filesystem nearly full is stopped, and nothing of it stays. Tells `ended` once where the
// file went or why it was not saved. Holds what it needs on the download itself: the window may be
// gone before the download ends.
void save_download(WebKitDownload* download, const std::filesystem::path& own_folder, std::string name,
                   DownloadEnded ended);

// Ends the saving of a download that save_download took and that has not ended: `ended` is told why
// at once, whatever was written goes, and the download is cancelled.
void abandon_download(WebKitDownload* download, std::string_view reason);

// Why a download of the address is not saved, as `ended` is told: refused before anything was written,
// or failed.
std::string download_refusal(std::string_view address, std::string_view reason);
std::string download_failure(std::string_view address, std::string_view reason);

// Cancels a download before anything of it is written, and tells `ended` why.
void refuse_download(WebKitDownload* download, const DownloadEnded& ended, std::string_view reason);

}  // namespace tvl::shell::gtk

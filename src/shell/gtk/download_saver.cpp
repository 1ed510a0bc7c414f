/*
 * Saves a WebKit download in the user's download folder and reports its outcome once.
 * save_download hangs a DownloadSave on the download object, so the state lives exactly as long as
 * the download does. It connects three signals to that state. decide-destination reserves a file,
 * failed records the first error, and finished deletes the reserved file on error, then calls
 * `ended` with the saved path or the failure.
 */
#include "shell/gtk/download_saver.hpp"

#include "shell/download_destination.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tvl::shell::gtk {
namespace {

constexpr const char* SAVE_KEY = "tvl-download-save";
// A data: address can hold a whole file: messages name at most this much of an address.
constexpr std::size_t SHOWN_ADDRESS_BYTES = 100;

// The state shared by one download's three signal handlers. The download owns it through its
// object data.
struct DownloadSave {
    DownloadEnded ended;
    // The file made for the download; taken out again when the download fails.
    std::optional<std::filesystem::path> file;
    // Only the first error is kept. It comes from decide_destination when no file can be reserved,
    // or else from failed.
    std::optional<std::string> error;
};

DownloadSave& save_of(gpointer data) { return *static_cast<DownloadSave*>(data); }

// Falls back to the home folder when the desktop names no download folder or names one that is not
// an existing directory. The error_code keeps is_directory from throwing.
std::filesystem::path download_folder() {
    const char* desktop_folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::error_code error;
    if (desktop_folder != nullptr && std::filesystem::is_directory(desktop_folder, error)) {
        return desktop_folder;
    }
    return g_get_home_dir();
}

// The empty file made for the download holds its name against other downloads; the engine writes over it.
gboolean decide_destination(WebKitDownload* download, char* suggested, gpointer data) {
    DownloadSave& save = save_of(data);
    // A null suggested name is passed on as an empty one.
    auto file = reserve_download_file(download_folder(), suggested == nullptr ? "" : suggested);
    if (!file) {
        save.error = file.error().message;
        // The cancellation ends the download through failed and then finished. failed keeps this
        // message because an error is already set. Returning TRUE stops any other handler from
        // picking a destination.
        webkit_download_cancel(download);
        return TRUE;
    }
    save.file = *file;
    char* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
    // Overwriting must be allowed because the reserved empty file already exists at the
    // destination.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

std::string shown_address(WebKitDownload* download) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string_view address = uri == nullptr ? std::string_view() : std::string_view(uri);
    // Example: a 250-byte data: address is shown as its first 100 bytes followed by "...".
    return address.size() <= SHOWN_ADDRESS_BYTES ? std::string(address)
                                                 : fmt::format("{}...", address.substr(0, SHOWN_ADDRESS_BYTES));
}

void failed(WebKitDownload* download, GError* error, gpointer data) {
    DownloadSave& save = save_of(data);
    // Only the first error is kept, so a refusal from decide_destination is not replaced by the
    // cancellation it caused.
    if (!save.error) {
        save.error = fmt::format("cannot save the download of {}{}: {}", shown_address(download),
                                 save.file ? fmt::format(" to {}", save.file->string()) : std::string(),
                                 error->message);
    }
}

// Emitted after "failed" too.
void finished(WebKitDownload*, gpointer data) {
    DownloadSave& save = save_of(data);
    // On error, the reserved file is removed before the failure is reported.
    if (save.error) {
        if (save.file) {
            std::error_code ignored;
            std::filesystem::remove(*save.file, ignored);
        }
        if (save.ended) {
            save.ended(failure(*save.error));
        }
    } else if (save.ended && save.file) {
        save.ended(*save.file);
    }
}

}  // namespace

void save_download(WebKitDownload* download, DownloadEnded ended) {
    // The destroy function frees the state when the download is finalized. The signal handlers get
    // the raw pointer, which stays valid for as long as the download lives.
    auto* save = new DownloadSave{std::move(ended), std::nullopt, std::nullopt};
    g_object_set_data_full(G_OBJECT(download), SAVE_KEY, save,
                           [](gpointer data) { delete static_cast<DownloadSave*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), save);
    g_signal_connect(download, "failed", G_CALLBACK(failed), save);
    g_signal_connect(download, "finished", G_CALLBACK(finished), save);
}

}  // namespace tvl::shell::gtk

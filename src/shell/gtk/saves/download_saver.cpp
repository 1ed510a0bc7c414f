/*
 * Saves a download that the engine makes into the user's download folder, by way of a staged
 * private file, and checks the free space as bytes arrive. save_download hangs a DownloadSave on
 * the download object, which frees it with the download, and connects four signal handlers that
 * share it. decide-destination stages the file and points the engine at it, received-data checks
 * the room after each chunk, failed records the engine's reason, and finished publishes the staged
 * file or reports why not. Every ending goes through tell, which drops the stage and the room
 * watch and calls `ended` at most once.
 */
#include "shell/gtk/saves/download_saver.hpp"

#include "shell/saves/room_watch.hpp"
#include "shell/saves/staged_save.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tvl::shell::gtk {
namespace {

namespace fs = std::filesystem;

// The key that save_download stores the DownloadSave under on the download object, so that
// abandon_download can find it again.
constexpr const char* SAVE_KEY = "tvl-download-save";
// A data: address can hold a whole file: messages name at most this much of an address.
constexpr std::size_t SHOWN_ADDRESS_BYTES = 100;
// The engine's error for a blob: address that holds nothing (revoked, or never made); it comes
// without a message.
constexpr std::string_view BLOB_ERROR_DOMAIN = "WebKitBlobResource";
// engine_reason pairs this code with BLOB_ERROR_DOMAIN, and only when both match does it give the
// revoked-blob message.
constexpr int BLOB_NOT_FOUND = 1;

// State shared by the four signal handlers of one download; the download object owns it through
// g_object_set_data_full, so it lives as long as the download and not as long as the window.
struct DownloadSave {
    // Called at most once, by tell; it may be empty, and then the outcome is dropped.
    DownloadEnded ended;
    // Tried first as the parent of the staging folder; when it is empty, only the download folder
    // is tried.
    fs::path own_folder;
    // Set once decide_destination has staged a file, and reset in tell before `ended` is called.
    std::optional<StagedSave> stage{};
    // Its space function refers to *stage, which is why tell resets it before the stage.
    std::optional<RoomWatch> room{};
    // The page's name for the file; the engine's suggestion once it has one, when the page gave none.
    std::string name{};
    // Why the save failed, once it has.
    std::optional<std::string> error{};
    // Keeps `ended` from a second call, since finished still runs after abandon_download has told.
    bool told = false;
};

// The user data of every handler is the pointer that save_download connected, and it stays valid
// while the download lives.
DownloadSave& save_of(gpointer data) { return *static_cast<DownloadSave*>(data); }

// An error from is_directory counts as "not a folder", so the home folder is used instead.
fs::path download_folder() {
    const char* desktop_folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::error_code error;
    if (desktop_folder != nullptr && std::filesystem::is_directory(desktop_folder, error)) {
        return desktop_folder;
    }
    return g_get_home_dir();
}

std::string cannot_save(WebKitDownload* download, std::string_view reason) {
    return download_failure(download_address(download), reason);
}

// Tells `ended` once, when the private folder and whatever the engine left in it are gone.
void tell(DownloadSave& save, const Result<fs::path>& outcome) {
    // The room watch goes first because its function refers to the staged save that is reset next.
    save.room.reset();
    save.stage.reset();
    // Later calls, such as finished after abandon_download, only clean up.
    if (save.told) {
        return;
    }
    save.told = true;
    if (save.ended) {
        save.ended(outcome);
    }
}

// The engine stops writing, and "failed" and "finished" follow with nothing more to do.
void stop(DownloadSave& save, WebKitDownload* download, std::string_view reason) {
    // The first reason wins: a later stop keeps the message already set, and so does failed.
    if (!save.error) {
        save.error = cannot_save(download, reason);
    }
    // After the cancel the engine still emits failed and then finished, and finished does the
    // telling.
    webkit_download_cancel(download);
}

// The length that the response announced, or 0 when there is no response yet; the engine also
// gives 0 when it knows no length.
std::uint64_t announced_length(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    return response == nullptr ? 0 : webkit_uri_response_get_content_length(response);
}

// Staging parents go in order, own_folder first when it is set and then the download folder
// itself. TRUE is returned in every case; on a failure, stop has already cancelled the download.
gboolean decide_destination(WebKitDownload* download, char* suggested, gpointer data) {
    DownloadSave& save = save_of(data);
    std::vector<fs::path> staging_parents;
    const fs::path folder = download_folder();
    if (!save.own_folder.empty()) {
        staging_parents.push_back(save.own_folder);
    }
    staging_parents.push_back(folder);
    auto stage = StagedSave::begin(folder, staging_parents);
    if (!stage) {
        stop(save, download, stage.error().message);
        return TRUE;
    }
    const auto space = stage->space();
    if (!space) {
        stop(save, download, space.error().message);
        return TRUE;
    }
    // The announced length is weighed against the free space before the engine writes a byte, and
    // a save that would leave the folder too full never starts.
    if (const auto full = too_full(*space, announced_length(download))) {
        stop(save, download, fmt::format("in {} {}", folder.string(), *full));
        return TRUE;
    }
    // The page's name comes first; the engine's suggestion is used only when the page gave none.
    if (save.name.empty() && suggested != nullptr) {
        save.name = suggested;
    }
    char* uri = g_filename_to_uri(stage->file().c_str(), nullptr, nullptr);
    save.stage.emplace(std::move(*stage));
    // The lambda captures the stage now held in save, not the local that was moved from.
    save.room.emplace([&stage = *save.stage] { return stage.space(); }, folder);
    // The private folder is new and empty: the engine never has anything to write over.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

// The engine's running total is passed to written, not this chunk's length, which is why the chunk
// argument goes unused. Before staging, or once an error is set, nothing is checked.
void received_data(WebKitDownload* download, guint64, gpointer data) {
    DownloadSave& save = save_of(data);
    if (!save.room || save.error) {
        return;
    }
    if (const auto no_room = save.room->written(webkit_download_get_received_data_length(download))) {
        stop(save, download, *no_room);
    }
}

// Gives the engine's message when it has one; without one, the known revoked-blob case; otherwise
// the error's code and domain.
std::string engine_reason(const GError* error) {
    if (error->message != nullptr && error->message[0] != '\0') {
        return error->message;
    }
    const char* domain = g_quark_to_string(error->domain);
    // `domain` is compared by content against the string_view constant.
    if (domain == BLOB_ERROR_DOMAIN && error->code == BLOB_NOT_FOUND) {
        return "the page's data at this address is gone (its blob: address was revoked)";
    }
    return fmt::format("the browser engine gave no reason (error {} of {})", error->code, domain);
}

void failed(WebKitDownload* download, GError* error, gpointer data) {
    DownloadSave& save = save_of(data);
    // A reason from stop, which caused this cancellation, is kept over the engine's message about
    // the cancel.
    if (save.error) {
        return;
    }
    std::string reason = engine_reason(error);
    // A write that failed for room reaches here only as the engine's cancelled load.
    if (save.stage) {
        // The folder's room is checked again with no more bytes to come; if it is too full now,
        // that is added to the engine's reason.
        const auto space = save.stage->space();
        if (const auto full = space ? too_full(*space, 0) : std::nullopt) {
            reason += fmt::format(" (in {} {})", save.stage->download_folder().string(), *full);
        }
    }
    save.error = cannot_save(download, reason);
}

// Emitted after "failed" too.
void finished(WebKitDownload* download, gpointer data) {
    DownloadSave& save = save_of(data);
    // No stage means that decide_destination never staged a file, for example because stop ran
    // there.
    if (save.error || !save.stage) {
        tell(save, failure(save.error.value_or(cannot_save(download, "the browser engine ended it unwritten"))));
        return;
    }
    // room is always set when stage is, since decide_destination sets both together; the final
    // total goes through it once more.
    if (const auto no_room = save.room->ended(webkit_download_get_received_data_length(download))) {
        tell(save, failure(cannot_save(download, *no_room)));
        return;
    }
    // publish gets the page's name, or the engine's suggestion when the page gave none.
    auto saved = save.stage->publish(save.name);
    tell(save, saved ? Result<fs::path>(*saved) : failure(cannot_save(download, saved.error().message)));
}

}  // namespace

// Borrows the request's URI string, so the view is valid only while the download's request is.
std::string_view download_address(WebKitDownload* download) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    return uri == nullptr ? std::string_view() : std::string_view(uri);
}

// For example, a 250-byte data: address becomes its first 100 bytes followed by "...".
std::string shown_address(std::string_view address) {
    return address.size() <= SHOWN_ADDRESS_BYTES ? std::string(address)
                                                 : fmt::format("{}...", address.substr(0, SHOWN_ADDRESS_BYTES));
}

void save_download(WebKitDownload* download, const fs::path& own_folder, std::string name, DownloadEnded ended) {
    // The DownloadSave is allocated on the heap and deleted by the destroy function when the data
    // is dropped from the download object. All four handlers get the same pointer.
    auto* save = new DownloadSave{.ended = std::move(ended), .own_folder = own_folder, .name = std::move(name)};
    g_object_set_data_full(G_OBJECT(download), SAVE_KEY, save,
                           [](gpointer data) { delete static_cast<DownloadSave*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), save);
    g_signal_connect(download, "received-data", G_CALLBACK(received_data), save);
    g_signal_connect(download, "failed", G_CALLBACK(failed), save);
    g_signal_connect(download, "finished", G_CALLBACK(finished), save);
}

void abandon_download(WebKitDownload* download, std::string_view reason) {
    auto* save = static_cast<DownloadSave*>(g_object_get_data(G_OBJECT(download), SAVE_KEY));
    // Does nothing for a download that save_download never took, or one that has already told.
    if (save == nullptr || save->told) {
        return;
    }
    // The error is set before the cancel, so failed keeps this reason, and tell runs first so that
    // `ended` hears it at once.
    save->error = cannot_save(download, reason);
    tell(*save, failure(*save->error));
    webkit_download_cancel(download);
}

std::string download_refusal(std::string_view address, std::string_view reason) {
    return fmt::format("refused the download of {}: {}", shown_address(address), reason);
}

std::string download_failure(std::string_view address, std::string_view reason) {
    return fmt::format("cannot save the download of {}: {}", shown_address(address), reason);
}

void refuse_download(WebKitDownload* download, const DownloadEnded& ended, std::string_view reason) {
    // No DownloadSave is involved here: `ended` is called directly, after the cancel.
    webkit_download_cancel(download);
    if (ended) {
        ended(failure(download_refusal(download_address(download), reason)));
    }
}

}  // namespace tvl::shell::gtk

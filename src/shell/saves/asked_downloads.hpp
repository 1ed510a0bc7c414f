#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::shell {

// The decisions kept for downloads asked for and not claimed yet; a page that asks for more loses the
// oldest.
inline constexpr std::size_t ASKED_DOWNLOADS_KEPT = 16;
// A download is known by this many bytes at the start of its address (a data: address can hold a
// whole file).
inline constexpr std::size_t DOWNLOAD_KEY_BYTES = 256;
// The engine decides on a download right behind the page's asking, in the same turn of the page. A
// decision whose turn's end never came (its frame went away first) is dropped after this long.
inline constexpr std::chrono::seconds ASKED_DOWNLOAD_WAIT{10};

// The download links to addresses of the window's download schemes that pages of the program's own
// have followed in their current turn, from the moment a page asks until the engine decides on the
// navigation to the address, which follows in the same turn. A download the page cancels itself (its
// own listener of the navigation) never reaches the engine's decision, and goes when the turn in which
// it was asked ends: a later navigation to the same address cannot take it over.
class AskedDownloads {
public:
    using Clock = std::chrono::steady_clock;

    // A page asked for a download of the address (its first DOWNLOAD_KEY_BYTES) under `name`, its name
    // for the file (empty for none); `id` names the asking.
    void asked(std::string id, std::string_view address, std::string name, Clock::time_point at);
    // The turn in which the page asked under `id` has ended: that download is gone unless claimed.
    void turn_ended(std::string_view id);
    // The engine decides on a navigation to the address: the page's name for the file of the download
    // asked for it last, which the navigation takes, or nothing when no page of the program's own asked
    // for one.
    std::optional<std::string> claim(std::string_view address, Clock::time_point at);

private:
    struct Asked {
        std::string id;
        std::string key;
        Clock::time_point at;
        std::string name;
    };

    std::deque<Asked> asked_;
};

}  // namespace tvl::shell

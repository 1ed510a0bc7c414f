#pragma once

#include "platform/owned_fd.hpp"
#include "shell/result.hpp"
#include "shell/saves/disk_reserve.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::shell {

// A download on its way into the download folder. The browser engine writes wherever it is told, and
// over what it finds there: a link put in the download folder meanwhile would lead it to another of
// the user's files. So it writes into a fresh private folder of ours instead, where no other user can
// put anything, and only the whole file is moved into the download folder, never over a name that is
// taken by then.
class StagedSave {
public:
    // Opens the download folder, checks that this user may write in it, and makes the private folder in
    // the first of `staging_parents` that lies on the download folder's filesystem (so that the move is
    // a rename) and in which no other user can rename or remove what this user makes. Private folders
    // left there by saves of this user's whose process is gone are removed first.
    static Result<StagedSave> begin(const std::filesystem::path& download_folder,
                                    const std::vector<std::filesystem::path>& staging_parents);

    StagedSave(StagedSave&&) noexcept = default;
    // Assigning over a save would close its private folder without removing it.
    StagedSave& operator=(StagedSave&&) = delete;
    // Removes whatever is left in the private folder, and the folder.
    ~StagedSave();

    const std::filesystem::path& download_folder() const { return download_folder_; }
    // The file the engine is to write; it does not exist yet.
    const std::filesystem::path& file() const { return file_; }
    // The room left on the download folder's filesystem.
    Result<DiskSpace> space() const;

    // Moves the written file into the download folder under the safe form of the suggested name, or
    // under the first numbered form of it that is free at that moment; never replaces nor writes
    // through anything. Gives the saved file's path.
    Result<std::filesystem::path> publish(std::string_view suggested);

private:
    StagedSave() = default;
    void clear();

    std::filesystem::path download_folder_;
    platform::OwnedFd download_folder_fd_;
    // The private folder: its parent, its name there, and the folder itself.
    platform::OwnedFd staging_parent_fd_;
    std::string staging_name_;
    platform::OwnedFd staging_fd_;
    std::filesystem::path file_;
};

}  // namespace tvl::shell

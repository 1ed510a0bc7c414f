#include "shell/saves/staged_save.hpp"

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/random_bytes.hpp"
#include "shell/saves/download_destination.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tvl::shell {
namespace {

namespace fs = std::filesystem;

// The engine's file in the private folder.
constexpr const char* STAGED_FILE = "download";
constexpr int STAGING_NAME_ATTEMPTS = 8;
// A private folder's name: this prefix, the saving process's id, "-" and random hex digits.
constexpr std::string_view STAGING_PREFIX = ".tvl-saving-";

platform::OwnedFd open_folder(int at, const fs::path& path, int extra_flags) {
    return platform::open_at(at, path.c_str(), O_DIRECTORY | O_CLOEXEC | extra_flags);
}

// Whether nobody but this user (and the superuser) can rename or remove what this user makes in the
// folder: its owner is one of them, and nobody else may write in it, or its sticky bit keeps each
// entry to its own owner.
bool entries_stay_ours(const struct stat& folder) {
    const bool owner_trusted = folder.st_uid == ::getuid() || folder.st_uid == 0;
    return owner_trusted && ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0);
}

std::string random_staging_name() {
    std::array<std::uint8_t, 8> bytes{};
    if (!platform::fill_random_bytes(bytes)) {
        return {};
    }
    std::string name = fmt::format("{}{}-", STAGING_PREFIX, platform::current_process_id());
    for (const std::uint8_t byte : bytes) {
        name += fmt::format("{:02x}", byte);
    }
    return name;
}

// The id of the process that made the private folder of this name; nothing for any other name.
std::optional<pid_t> staging_owner(std::string_view name) {
    if (!name.starts_with(STAGING_PREFIX)) {
        return std::nullopt;
    }
    name.remove_prefix(STAGING_PREFIX.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') {
        return std::nullopt;
    }
    return pid;
}

// Calls `visit` with the name of each entry of the folder but "." and "..", as far as it can be listed.
void for_each_entry(int folder_fd, const std::function<void(const char* name)>& visit) {
    platform::OwnedFd listing_fd = open_folder(folder_fd, ".", O_RDONLY);
    DIR* listing = listing_fd ? ::fdopendir(listing_fd.get()) : nullptr;
    if (listing == nullptr) {
        return;
    }
    // closedir closes it.
    listing_fd.release();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            visit(entry->d_name);
        }
    }
    ::closedir(listing);
}

// Removes every entry of the folder (the engine may leave more than its file), not what is below
// them: the folder holds no folders.
void empty_folder(int folder_fd) {
    for_each_entry(folder_fd, [folder_fd](const char* name) { ::unlinkat(folder_fd, name, 0); });
}

// Removes the private folders, and what the engine had written in them, of this user's saves whose
// process has ended without clearing up (it was killed mid-save): they would hold part of a file each
// for good. A folder whose process still runs is a save in progress, of this or another instance.
void remove_abandoned_stagings(int parent_fd) {
    const pid_t self = static_cast<pid_t>(platform::current_process_id());
    for_each_entry(parent_fd, [parent_fd, self](const char* name) {
        const auto owner = staging_owner(name);
        if (!owner || *owner == self || ::kill(*owner, 0) == 0 || errno != ESRCH) {
            return;
        }
        const platform::OwnedFd folder = open_folder(parent_fd, name, O_RDONLY | O_NOFOLLOW);
        struct stat info {};
        if (folder && ::fstat(folder.get(), &info) == 0 && info.st_uid == ::getuid()) {
            empty_folder(folder.get());
            ::unlinkat(parent_fd, name, AT_REMOVEDIR);
        }
    });
}

// Where the folder is now: it may have been moved since it was opened, and what its old path names now
// is not where the file went.
fs::path current_path(int folder_fd, const fs::path& opened_as) {
    std::error_code error;
    const fs::path path = fs::read_symlink(fmt::format("/proc/self/fd/{}", folder_fd), error);
    return error ? opened_as : path;
}

}  // namespace

Result<StagedSave> StagedSave::begin(const fs::path& download_folder, const std::vector<fs::path>& staging_parents) {
    StagedSave save;
    save.download_folder_ = download_folder;
    save.download_folder_fd_ = open_folder(AT_FDCWD, download_folder, O_PATH);
    struct stat folder {};
    if (!save.download_folder_fd_ || ::fstat(save.download_folder_fd_.get(), &folder) != 0) {
        return failure(fmt::format("cannot open the download folder {}: {}", download_folder.string(),
                                   platform::last_os_error_text()));
    }
    if (::faccessat(save.download_folder_fd_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return failure(fmt::format("cannot write in the download folder {}: {}", download_folder.string(),
                                   platform::last_os_error_text()));
    }
    fs::path staging_parent;
    for (const fs::path& parent : staging_parents) {
        platform::OwnedFd parent_fd = open_folder(AT_FDCWD, parent, O_RDONLY);
        struct stat parent_info {};
        if (parent_fd && ::fstat(parent_fd.get(), &parent_info) == 0 && parent_info.st_dev == folder.st_dev &&
            entries_stay_ours(parent_info)) {
            save.staging_parent_fd_ = std::move(parent_fd);
            staging_parent = parent;
            break;
        }
    }
    if (!save.staging_parent_fd_) {
        return failure(fmt::format("cannot save in {}: other users may rename what is in it, and no folder of the "
                                   "program's own is on its filesystem to write the file in first",
                                   download_folder.string()));
    }
    remove_abandoned_stagings(save.staging_parent_fd_.get());
    for (int attempt = 0; attempt < STAGING_NAME_ATTEMPTS && !save.staging_fd_; ++attempt) {
        const std::string name = random_staging_name();
        if (name.empty()) {
            return failure("cannot make a name for the file being saved: no random bytes");
        }
        if (::mkdirat(save.staging_parent_fd_.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return failure(fmt::format("cannot make a private folder in {} for the file being saved: {}",
                                       staging_parent.string(), platform::last_os_error_text()));
        }
        save.staging_fd_ = open_folder(save.staging_parent_fd_.get(), name, O_RDONLY | O_NOFOLLOW);
        if (!save.staging_fd_) {
            const std::string reason = platform::last_os_error_text();
            ::unlinkat(save.staging_parent_fd_.get(), name.c_str(), AT_REMOVEDIR);
            return failure(fmt::format("cannot open the private folder {} made for the file being saved: {}",
                                       (staging_parent / name).string(), reason));
        }
        save.staging_name_ = name;
        save.file_ = staging_parent / name / STAGED_FILE;
    }
    if (!save.staging_fd_) {
        return failure("cannot make a private folder for the file being saved: every name tried was taken");
    }
    return save;
}

StagedSave::~StagedSave() { clear(); }

void StagedSave::clear() {
    if (staging_fd_) {
        empty_folder(staging_fd_.get());
        staging_fd_ = platform::OwnedFd();
        ::unlinkat(staging_parent_fd_.get(), staging_name_.c_str(), AT_REMOVEDIR);
    }
}

Result<DiskSpace> StagedSave::space() const {
    struct statvfs info {};
    if (::fstatvfs(download_folder_fd_.get(), &info) != 0) {
        return failure(fmt::format("cannot read the free space of {}: {}", download_folder_.string(),
                                   platform::last_os_error_text()));
    }
    return DiskSpace{std::uint64_t{info.f_bavail} * info.f_frsize, std::uint64_t{info.f_blocks} * info.f_frsize};
}

Result<fs::path> StagedSave::publish(std::string_view suggested) {
    struct stat written {};
    if (::fstatat(staging_fd_.get(), STAGED_FILE, &written, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(written.st_mode)) {
        return failure(fmt::format("the browser engine wrote no file to {}", file_.string()));
    }
    const std::string name = safe_download_name(suggested);
    for (int number = 0; number <= MAX_DOWNLOAD_NAME_NUMBER; ++number) {
        const std::string target = numbered_download_name(name, number);
        // Some filesystems cannot rename without replacing; a new link to the file never replaces either.
        int moved = ::renameat2(staging_fd_.get(), STAGED_FILE, download_folder_fd_.get(), target.c_str(),
                                RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            moved = ::linkat(staging_fd_.get(), STAGED_FILE, download_folder_fd_.get(), target.c_str(), 0);
        }
        if (moved == 0) {
            return current_path(download_folder_fd_.get(), download_folder_) / target;
        }
        if (errno != EEXIST) {
            return failure(fmt::format("cannot move the saved file to {}: {}", (download_folder_ / target).string(),
                                       platform::last_os_error_text()));
        }
    }
    return failure(fmt::format("cannot save {} in {}: the name and its {} numbered forms are taken", name,
                               download_folder_.string(), MAX_DOWNLOAD_NAME_NUMBER));
}

}  // namespace tvl::shell

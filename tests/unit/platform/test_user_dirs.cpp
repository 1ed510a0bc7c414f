#include "platform/process.hpp"
#include "platform/user_dirs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;

// Sets or removes one environment variable for a test and puts its old value back afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The login session's runtime folder: the machine's own when it has one, else made here (private)
// and removed again when the test ends.
class SessionFolder {
public:
    SessionFolder() : path_(fs::path("/run/user") / std::to_string(::getuid())) {
        made_parent_ = fs::create_directory(parent());
        made_ = ::mkdir(path_.c_str(), 0700) == 0;
    }
    SessionFolder(const SessionFolder&) = delete;
    SessionFolder& operator=(const SessionFolder&) = delete;
    ~SessionFolder() {
        std::error_code ignored;
        if (made_) {
            fs::remove_all(path_, ignored);
        }
        if (made_parent_) {
            fs::remove(parent(), ignored);
        }
    }

    const fs::path& path() const { return path_; }
    bool made() const { return made_; }

private:
    fs::path parent() const { return path_.parent_path(); }

    fs::path path_;
    bool made_parent_ = false;
    bool made_ = false;
};

class IsPrivateFolder : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tvl-user-dirs-" + std::to_string(current_process_id()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path folder(const std::string& name, mode_t mode) const {
        const fs::path path = root_ / name;
        EXPECT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;  // mkdir's mode passes through the umask
        return path;
    }

    fs::path root_;
};

TEST_F(IsPrivateFolder, OnlyAFolderWithoutGroupOrOtherAccessCounts) {
    struct Case {
        const char* name;
        mode_t mode;
        bool is_private;
    };
    const Case cases[] = {
        {"owner-only", 0700, true},  {"owner-read-only", 0500, true}, {"group-read", 0740, false},
        {"group-enter", 0710, false}, {"other-read", 0704, false},    {"other-enter", 0701, false},
        {"open", 0777, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_private_folder(folder(c.name, c.mode)), c.is_private) << c.name;
    }
}

TEST_F(IsPrivateFolder, ALinkToAPrivateFolderDoesNotCount) {
    const fs::path target = folder("target", 0700);
    fs::create_directory_symlink(target, root_ / "link");
    ASSERT_TRUE(is_private_folder(target));
    EXPECT_FALSE(is_private_folder(root_ / "link"));
}

TEST_F(IsPrivateFolder, AFolderOfAnotherUserDoesNotCount) {
    const fs::path theirs = folder("theirs", 0700);
    ASSERT_EQ(::chown(theirs.c_str(), ::getuid() + 1, ::getgid()), 0) << "the tests run as root";
    EXPECT_FALSE(is_private_folder(theirs));
}

TEST_F(IsPrivateFolder, AFileOrNothingDoesNotCount) {
    const fs::path file = root_ / "file";
    std::ofstream(file) << "not a folder";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(is_private_folder(file));
    EXPECT_FALSE(is_private_folder(root_ / "missing"));
}

TEST(RuntimeBase, AnAbsoluteVariableIsTakenAsItIs) {
    const ScopedVariable runtime("XDG_RUNTIME_DIR", "/somewhere/run");
    EXPECT_EQ(runtime_base(), fs::path("/somewhere/run"));
}

// The session folder is the whole machine's and tests run side by side: this test alone makes and
// changes it.
TEST(RuntimeBase, WithoutTheVariableOnlyAPrivateSessionFolderIsTaken) {
    const SessionFolder session;
    ASSERT_TRUE(is_private_folder(session.path())) << session.path() << " on this machine is not private";
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(runtime_base(), session.path()) << (value ? value : "unset");
    }

    // Only a folder made here may be opened up; the machine's own is left as it is.
    if (session.made()) {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
        ASSERT_EQ(::chmod(session.path().c_str(), 0755), 0);
        EXPECT_EQ(runtime_base(), std::nullopt);
    }
}

}  // namespace
}  // namespace tvl::platform

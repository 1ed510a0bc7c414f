#include "platform/process.hpp"
#include "platform/user_dirs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Another user of the machine; the tests run as root, which may give it folders.
constexpr uid_t OTHER_USER = 65534;

// A folder of the test's own, removed when it ends, to make folders of every kind in.
class ScratchFolder : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tvl-user-dirs-" + std::to_string(current_process_id()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path folder(const std::string& name, mode_t mode, uid_t owner = ::getuid()) const {
        const fs::path path = root_ / name;
        EXPECT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;  // mkdir's mode passes through the umask
        EXPECT_EQ(::chown(path.c_str(), owner, ::getgid()), 0) << path << ": the tests run as root";
        return path;
    }

    fs::path file(const std::string& name) const {
        const fs::path path = root_ / name;
        std::ofstream(path) << "not a folder";
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }

    fs::path root_;
};

class IsPrivateFolder : public ScratchFolder {};
class RuntimeBase : public ScratchFolder {};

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
    EXPECT_FALSE(is_private_folder(folder("theirs", 0700, OTHER_USER)));
}

TEST_F(IsPrivateFolder, AFileOrNothingDoesNotCount) {
    EXPECT_FALSE(is_private_folder(file("file")));
    EXPECT_FALSE(is_private_folder(root_ / "missing"));
}

TEST_F(RuntimeBase, AVariableNamingAPrivateFolderOfTheUserIsTakenAsItIs) {
    const fs::path own = folder("run", 0700);
    const ScopedVariable runtime("XDG_RUNTIME_DIR", own.c_str());
    EXPECT_EQ(runtime_base(), own);
}

// The session folder is the whole machine's and tests run side by side: this test alone makes and
// changes it.
TEST_F(RuntimeBase, WithoutAUsableVariableOnlyAPrivateSessionFolderIsTaken) {
    const SessionFolder session;
    ASSERT_TRUE(is_private_folder(session.path())) << session.path() << " on this machine is not private";
    const fs::path link = root_ / "link";
    fs::create_directory_symlink(folder("private", 0700), link);
    // A variable that is unset, relative, or names no private folder of this user (as one inherited
    // through su) counts for nothing.
    const std::string unusable[] = {
        "", "relative/run", (root_ / "missing").string(), file("file").string(), "/tmp",
        folder("open", 0755).string(), folder("theirs", 0700, OTHER_USER).string(), link.string(),
    };
    {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ(runtime_base(), session.path()) << "unset";
    }
    for (const std::string& value : unusable) {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", value.c_str());
        EXPECT_EQ(runtime_base(), session.path()) << value;
    }

    // Only a folder made here may be opened up; the machine's own is left as it is.
    if (session.made()) {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
        ASSERT_EQ(::chmod(session.path().c_str(), 0755), 0);
        EXPECT_EQ(runtime_base(), std::nullopt);
    }
}

// The temporary folder is the test's own folder, so that names can be taken first freely.
class PrivateTempFolder : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        temp_.emplace("TMPDIR", root_.c_str());
    }
    void TearDown() override {
        temp_.reset();
        ScratchFolder::TearDown();
    }

    std::optional<ScopedVariable> temp_;
};

TEST_F(PrivateTempFolder, TheFolderIsMadePrivateAndFoundAgain) {
    const auto made = private_temp_folder("guard");
    ASSERT_EQ(made, root_ / "guard");
    EXPECT_TRUE(is_private_folder(*made));
    EXPECT_EQ(private_temp_folder("guard"), made);
}

TEST_F(PrivateTempFolder, NamesTakenFirstArePassedOverAlike) {
    const fs::path own_private = folder("own-private", 0700);
    struct Case {
        const char* way;
        std::function<void(const std::string& name)> take;
    };
    const Case cases[] = {
        {"another user's open folder", [&](const std::string& name) { folder(name, 0755, OTHER_USER); }},
        {"another user's private folder", [&](const std::string& name) { folder(name, 0700, OTHER_USER); }},
        {"an own folder open to others", [&](const std::string& name) { folder(name, 0750); }},
        {"a file", [&](const std::string& name) { file(name); }},
        {"a link to an own private folder",
         [&](const std::string& name) { fs::create_directory_symlink(own_private, root_ / name); }},
    };
    int number = 0;
    for (const Case& c : cases) {
        const std::string name = "guard" + std::to_string(number++);
        c.take(name);
        c.take(name + "-1");
        EXPECT_EQ(private_temp_folder(name), root_ / (name + "-2")) << c.way;
        EXPECT_EQ(private_temp_folder(name), root_ / (name + "-2")) << c.way << ", asked again";
        EXPECT_FALSE(is_private_folder(root_ / name)) << c.way << " is left as it was";
    }
}

TEST_F(PrivateTempFolder, NoneWithoutATemporaryFolder) {
    for (const fs::path& temp : {root_ / "missing", file("file")}) {
        const ScopedVariable variable("TMPDIR", temp.c_str());
        EXPECT_EQ(private_temp_folder("guard"), std::nullopt) << temp;
    }
}

}  // namespace
}  // namespace tvl::platform

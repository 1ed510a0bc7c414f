/*
 * Tests open_beneath, which opens a file named by a list of plain path components under a folder
 * without following any link below that folder, and ReadOnlyFile's reading methods. The
 * OpenBeneath fixture builds a small tree in a per-process temporary folder. The tree holds a
 * file, links to a file, to a folder and back up to the root, and a named pipe. Every OpenBeneath
 * case runs once in each BeneathMode. ReadOnlyFileRead writes a 100,000-byte file and checks
 * read_to_end and read_exact_at against it, and one extra case reads from a pipe to get short
 * reads.
 */
#include "platform/process.hpp"
#include "platform/read_only_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;
using Components = std::vector<std::string>;

// Parent folders are made first so fixtures can place a file at any depth, and the stream is
// binary so the byte pattern is written unchanged.
void write_file(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Comparing as std::string lets a failing EXPECT_EQ print readable text.
std::string text(const ByteBuffer& bytes) { return {bytes.begin(), bytes.end()}; }

// Every case runs through openat2 and through the per-component walk that stands in for it.
class OpenBeneath : public testing::TestWithParam<BeneathMode> {
protected:
    void SetUp() override {
        // The process id in the name keeps parallel test processes apart, and remove_all clears
        // anything left by an earlier aborted run.
        root_ = fs::temp_directory_path() / ("tvl-read-only-file-" + std::to_string(current_process_id()));
        fs::remove_all(root_);
        write_file(root_ / "dir" / "a" / "b.txt", "inside");
        write_file(root_ / "outside.txt", "outside");
        // The target "b.txt" is relative, so link.txt resolves to a real file beside it; any
        // failure to open it comes only from refusing the link.
        fs::create_symlink("b.txt", root_ / "dir" / "a" / "link.txt");
        fs::create_directory_symlink("a", root_ / "dir" / "alink");
        // An absolute link from dir back to root_ is the way out of the opened folder to
        // outside.txt.
        fs::create_directory_symlink(root_, root_ / "dir" / "up");
        // Opening this pipe must return at once, although no writer ever opens it.
        ASSERT_EQ(::mkfifo((root_ / "dir" / "fifo").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Components resolve under root_/dir, so outside.txt at root_ can only be reached through the
    // "up" link.
    OpenResult open(Components components) { return open_beneath(root_ / "dir", components, GetParam()); }

    fs::path root_;
};

TEST_P(OpenBeneath, OpensAPlainPath) {
    OpenResult result = open({"a", "b.txt"});
    ASSERT_EQ(result.error, 0);
    ASSERT_TRUE(result.file.is_open());
    // "inside" is six bytes, which is both the expected size and the hint given to read_to_end.
    EXPECT_EQ(result.file.regular_file_size(), 6u);
    ByteBuffer bytes;
    EXPECT_TRUE(result.file.read_to_end(bytes, 6));
    EXPECT_EQ(text(bytes), "inside");
}

TEST_P(OpenBeneath, FollowsNoLinkInsideTheFolder) {
    // Each path crosses a link at a different place: as the last name, as a middle folder, as an
    // escape to the parent, and as the only name. Either ELOOP or ENOTDIR counts as a refusal
    // here.
    for (const Components& components : {Components{"a", "link.txt"}, Components{"alink", "b.txt"},
                                         Components{"up", "outside.txt"}, Components{"alink"}}) {
        const OpenResult result = open(components);
        EXPECT_FALSE(result.file.is_open()) << components.back();
        EXPECT_TRUE(result.error == ELOOP || result.error == ENOTDIR) << components.back() << " " << result.error;
    }
}

TEST_P(OpenBeneath, TheFolderPathItselfMayHoldLinksAndDots) {
    fs::create_directory_symlink(root_ / "dir", root_ / "dirlink");
    // All three spellings name root_/dir: through a link, through ".." plus a link plus a trailing
    // "..", and with a trailing slash.
    for (const fs::path& folder : {root_ / "dirlink", root_ / "dir" / ".." / "dirlink" / "a" / "..", fs::path(root_ / "dir/")}) {
        const OpenResult result = open_beneath(folder, Components{"a", "b.txt"}, GetParam());
        EXPECT_EQ(result.error, 0) << folder;
        EXPECT_EQ(result.file.regular_file_size(), 6u) << folder;
        // ... while a link inside it is still refused.
        EXPECT_EQ(open_beneath(folder, Components{"a", "link.txt"}, GetParam()).error, ELOOP) << folder;
    }
}

TEST_P(OpenBeneath, EmptyFolderIsTheWorkingFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(root_ / "dir");
    // An empty folder path resolves against the working folder, so the test switches to dir and
    // switches back before any expectation is checked.
    const OpenResult plain = open_beneath("", Components{"a", "b.txt"}, GetParam());
    const OpenResult link = open_beneath("", Components{"alink", "b.txt"}, GetParam());
    fs::current_path(before);
    EXPECT_EQ(plain.error, 0);
    EXPECT_NE(link.error, 0);
}

TEST_P(OpenBeneath, RefusesWhatIsNoPlainName) {
    // None of these is one plain name: an empty list, ".", "..", a ".." in the middle even though
    // it leads back to a/b.txt, an empty string, a slash inside a name, and a NUL byte kept by the
    // length-7 string.
    for (const Components& components : {Components{}, Components{".."}, Components{"a", "..", "a", "b.txt"},
                                         Components{"."}, Components{""}, Components{"a/b.txt"},
                                         Components{std::string("b.txt\0x", 7)}}) {
        EXPECT_EQ(open(components).error, EINVAL);
    }
}

// A missing last or middle name gives ENOENT, a name below a regular file gives ENOTDIR, and a
// missing base folder gives ENOENT as well.
TEST_P(OpenBeneath, MissingFileAndFolderAreOpenErrors) {
    EXPECT_EQ(open({"a", "missing"}).error, ENOENT);
    EXPECT_EQ(open({"missing", "b.txt"}).error, ENOENT);
    EXPECT_EQ(open({"a", "b.txt", "c"}).error, ENOTDIR);
    EXPECT_EQ(open_beneath(root_ / "no folder", Components{"a"}, GetParam()).error, ENOENT);
}

TEST_P(OpenBeneath, FoldersAndPipesOpenButAreNoRegularFiles) {
    // A folder opens successfully; regular_file_size returning nullopt is how it is told apart
    // from a regular file.
    const OpenResult folder = open({"a"});
    ASSERT_TRUE(folder.file.is_open());
    EXPECT_EQ(folder.file.regular_file_size(), std::nullopt);
    const OpenResult fifo = open({"fifo"});  // must not wait for a writer
    ASSERT_TRUE(fifo.file.is_open());
    EXPECT_EQ(fifo.file.regular_file_size(), std::nullopt);
}

// Each OpenBeneath test runs twice, and the lambda gives the two instances readable names.
INSTANTIATE_TEST_SUITE_P(Modes, OpenBeneath, testing::Values(BeneathMode::automatic, BeneathMode::component_walk),
                         [](const auto& info) {
                             return info.param == BeneathMode::automatic ? std::string("automatic")
                                                                         : std::string("component_walk");
                         });

class ReadOnlyFileRead : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tvl-read-only-read-" + std::to_string(current_process_id()));
        fs::remove_all(root_);
        // Bytes cycle through 0 to 252, so a byte taken from the wrong offset almost always
        // differs; for example, offset 253 holds 0 again.
        content_.resize(100'000);
        for (std::size_t i = 0; i < content_.size(); ++i) {
            content_[i] = static_cast<char>(i % 253);
        }
        write_file(root_ / "f", content_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // No mode is passed, so the default mode is used, and only the file is kept while the error is
    // dropped.
    ReadOnlyFile open() { return open_beneath(root_, Components{"f"}).file; }

    fs::path root_;
    std::string content_;
};

TEST_F(ReadOnlyFileRead, ReadToEndReadsTheWholeFileWhateverTheHint) {
    // The hints lie below, at and above the real 100,000 bytes; each must still return every byte,
    // so the hint is a guess and never a limit.
    for (const std::uint64_t hint : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{64}, std::uint64_t{99'999},
                                     std::uint64_t{100'000}, std::uint64_t{250'000}}) {
        ByteBuffer bytes;
        EXPECT_TRUE(open().read_to_end(bytes, hint)) << hint;
        EXPECT_EQ(text(bytes), content_) << hint;
    }
}

// The hint of 5 is more than the 2 bytes of the first read and less than the 6 that arrive, so
// reading must go on past a short read until end of file.
TEST(ReadOnlyFileReadToEnd, AShortReadBeforeTheExpectedSizeIsNoEnd) {
    // A pipe gives short reads at will: the first read stops after "ab", the rest comes later.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "ab", 2), 2);
    std::thread writer([&] {
        // Without this delay, the reader's first read would most likely get all six bytes at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(::write(ends[1], "cdef", 4), 4);
        ::close(ends[1]);
    });
    // The read end is handed to ReadOnlyFile through OwnedFd; the writer closing its end gives the
    // end of file that stops read_to_end.
    const ReadOnlyFile reader{OwnedFd(ends[0])};
    ByteBuffer bytes;
    EXPECT_TRUE(reader.read_to_end(bytes, 5));
    writer.join();
    EXPECT_EQ(text(bytes), "abcdef");
}

TEST_F(ReadOnlyFileRead, ReadToEndAppendsToWhatIsThere) {
    // Existing bytes are kept and the file is appended after them.
    ByteBuffer bytes{'x', 'y'};
    EXPECT_TRUE(open().read_to_end(bytes, 100'000));
    EXPECT_EQ(text(bytes), "xy" + content_);
}

TEST_F(ReadOnlyFileRead, ReadToEndOfAFileTooLargeForMemoryFails) {
    ByteBuffer bytes;
    // A hint of UINT64_MAX cannot be reserved in memory, and read_to_end must report that with
    // false.
    EXPECT_FALSE(open().read_to_end(bytes, UINT64_MAX));
}

TEST_F(ReadOnlyFileRead, ReadExactAt) {
    const ReadOnlyFile file = open();
    EXPECT_EQ(text(file.read_exact_at(0, 10).value()), content_.substr(0, 10));
    // Offset 99,990 plus 10 ends exactly at the file's last byte.
    EXPECT_EQ(text(file.read_exact_at(99'990, 10).value()), content_.substr(99'990));
    EXPECT_EQ(text(file.read_exact_at(12'345, 54'321).value()), content_.substr(12'345, 54'321));
    // 99,991 + 10 = 100,001, one byte past the end.
    EXPECT_EQ(file.read_exact_at(99'991, 10), std::nullopt);  // the file ends first
    EXPECT_EQ(file.read_exact_at(100'000, 1), std::nullopt);
    // UINT64_MAX + 1 wraps to 0 in 64-bit arithmetic, and the call must still give nullopt.
    EXPECT_EQ(file.read_exact_at(UINT64_MAX, 1), std::nullopt);
    EXPECT_EQ(file.read_exact_at(0, UINT64_MAX), std::nullopt);
}

}  // namespace
}  // namespace tvl::platform

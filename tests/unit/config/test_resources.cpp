// Builds config/tarvello.rc with the cross resource compiler and reads the compiled resources back,
// and checks the icon image files themselves.

#include "config/identity.hpp"
#include "config/semver.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// TVL_SOURCE_DIR comes from the build. The rc script, the manifest and the icons are all read
// relative to it.
const fs::path source_dir = TVL_SOURCE_DIR;
// Looked up on PATH by name. When it is absent, every fixture test fails with that reason.
constexpr const char* windres_name = "x86_64-w64-mingw32-windres";

// Numeric resource types of the Windows resource format, and the English (US) language identifier
// that every resource must carry.
constexpr std::uint16_t rt_icon = 3;
constexpr std::uint16_t rt_group_icon = 14;
constexpr std::uint16_t rt_version = 16;
constexpr std::uint16_t rt_manifest = 24;
constexpr std::uint16_t en_us = 1033;

// The sizes in the order the icon group and icon.ico list them. Icon ids 1 to 10 follow this
// order, and 256 is stored as 0 in the one-byte width and height fields.
constexpr std::uint32_t icon_sizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

// The manifest file is compared against this text as well as against the compiled resource.
const std::string expected_manifest =
    R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"><dependency><dependentAssembly>)"
    R"(<assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" )"
    R"(processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"></assemblyIdentity>)"
    R"(</dependentAssembly></dependency></assembly>)";

// Reads the whole file as bytes. A missing file throws, which callers turn into a test error or
// into the fixture's error text.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// For example, size 32 gives icons/32x32.png under the source folder.
fs::path icon_path(std::uint32_t size) {
    return source_dir / "icons" / (std::to_string(size) + "x" + std::to_string(size) + ".png");
}

// Little- and big-endian reads that refuse to run past the end.
class Reader {
public:
    // Holds a reference, so the byte vector must outlive the Reader. Temporaries such as
    // Reader(translation.value) are fine because the vector lives longer.
    explicit Reader(const Bytes& data) : data_(data) {}

    std::size_t size() const { return data_.size(); }

    // Assembles width bytes from the highest offset down, so bytes 0x34 0x12 give 0x1234. The
    // result is 32 bits, so width is at most 4.
    std::uint32_t le(std::size_t offset, int width) const {
        check(offset, width);
        std::uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = value << 8 | data_[offset + i];
        }
        return value;
    }
    std::uint16_t u16(std::size_t offset) const { return static_cast<std::uint16_t>(le(offset, 2)); }
    std::uint32_t u32(std::size_t offset) const { return le(offset, 4); }
    // Big-endian, as PNG stores its lengths and CRCs.
    std::uint32_t be32(std::size_t offset) const {
        check(offset, 4);
        return std::uint32_t{data_[offset]} << 24 | std::uint32_t{data_[offset + 1]} << 16 |
               std::uint32_t{data_[offset + 2]} << 8 | data_[offset + 3];
    }
    Bytes slice(std::size_t offset, std::size_t length) const {
        check(offset, length);
        return Bytes(data_.begin() + static_cast<std::ptrdiff_t>(offset),
                     data_.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    // A NUL-terminated UTF-16 text of ASCII characters; offset moves past the terminator.
    std::string utf16(std::size_t& offset) const {
        std::string text;
        // Every unit read is bounds-checked, so text without a terminator throws instead of
        // running off the end.
        for (std::uint16_t unit = u16(offset); unit != 0; unit = u16(offset)) {
            if (unit > 0x7F) {
                throw std::runtime_error("non-ASCII character in a resource text");
            }
            text += static_cast<char>(unit);
            offset += 2;
        }
        // Steps over the two terminator bytes, leaving offset on whatever follows.
        offset += 2;
        return text;
    }

private:
    // offset is checked first, so length is compared against size - offset and offset + length is
    // never computed where it could overflow.
    void check(std::size_t offset, std::size_t length) const {
        if (offset > data_.size() || length > data_.size() - offset) {
            throw std::runtime_error("read past the end at " + std::to_string(offset));
        }
    }
    const Bytes& data_;
};

// Rounds up to a multiple of four: 13 becomes 16, and 16 stays 16.
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One entry of a .res file, with its type and name taken as numbers.
struct Resource {
    std::uint16_t type = 0;
    std::uint16_t id = 0;
    std::uint16_t language = 0;
    Bytes data;
};

// A name or type field of a resource header: 0xFFFF and a number, or a text.
std::uint16_t read_ordinal(const Reader& in, std::size_t& offset) {
    // Only numeric types and ids are accepted. A text name is read solely to put it into the
    // error.
    if (in.u16(offset) != 0xFFFF) {
        std::string text = in.utf16(offset);
        throw std::runtime_error("resource named by the text \"" + text + "\" instead of a number");
    }
    const std::uint16_t value = in.u16(offset + 2);
    // The marker and the number take four bytes together.
    offset += 4;
    return value;
}

// The .res file: a sequence of resource headers, each followed by its data, each DWORD-aligned;
// the first entry is the empty one that marks the file as 32-bit.
std::vector<Resource> parse_res(const Bytes& file) {
    const Reader in(file);
    std::vector<Resource> resources;
    bool first = true;
    // The loop's increment expression clears first on every pass, including the one that ends in
    // continue.
    for (std::size_t offset = 0; offset < in.size(); first = false) {
        const std::uint32_t data_size = in.u32(offset);
        const std::uint32_t header_size = in.u32(offset + 4);
        std::size_t field = offset + 8;
        Resource r;
        r.type = read_ordinal(in, field);
        r.id = read_ordinal(in, field);
        // The header's fixed fields start on a four-byte boundary after the variable-length type
        // and name.
        field = align4(field);
        // The language follows the four-byte data version and the two bytes of memory flags.
        r.language = in.u16(field + 6);
        field += 16;  // data version, memory flags, language, version, characteristics
        // Cross-checking the declared header size catches a misread type or name before the data
        // is sliced at the wrong place.
        if (field - offset != header_size) {
            throw std::runtime_error("header size " + std::to_string(header_size) + " does not match its fields");
        }
        r.data = in.slice(field, data_size);
        // The next header starts on a four-byte boundary after this entry's data.
        offset = align4(field + data_size);
        // The leading empty entry is validated and then dropped, so resources holds only real
        // entries.
        if (first) {
            if (data_size != 0 || r.type != 0 || r.id != 0) {
                throw std::runtime_error("the file does not start with the empty resource");
            }
            continue;
        }
        resources.push_back(std::move(r));
    }
    return resources;
}

// Runs the resource compiler once for all tests; the error tells why when it could not.
struct CompiledResources {
    std::vector<Resource> resources;
    std::string error;

    // Linear search returning the first match, or nullptr. Callers assert non-null before use.
    const Resource* find(std::uint16_t type, std::uint16_t id) const {
        for (const Resource& r : resources) {
            if (r.type == type && r.id == id) {
                return &r;
            }
        }
        return nullptr;
    }
};

// Scans the colon-separated PATH entries in order and returns the first executable match. Empty
// entries are skipped rather than standing for the current folder.
std::optional<fs::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    // Using <= lets a trailing empty entry be visited. An unset PATH gives one empty entry, which
    // is skipped, so the result is nullopt.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Wraps text in single quotes for the shell, turning each embedded quote into '\''. For example,
// it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Every failure is stored as text in error rather than thrown, so SetUp can report it for each
// test.
CompiledResources compile_resources() {
    CompiledResources result;
    const auto windres = find_on_path(windres_name);
    if (!windres) {
        result.error = std::string(windres_name) + " is not on PATH (Debian package binutils-mingw-w64-x86-64)";
        return result;
    }
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards the string holds the created
    // folder's name.
    std::string temp_template = (fs::temp_directory_path() / "tvl-resources-XXXXXX").string();
    if (::mkdtemp(temp_template.data()) == nullptr) {
        result.error = "cannot create a temporary folder";
        return result;
    }
    const fs::path temp = temp_template;
    const fs::path res = temp / "tarvello.res";
    const fs::path log = temp / "windres.log";
    // Every path is shell-quoted. The preprocessor runs in C mode with RC_INVOKED defined, and
    // both output streams go to the log, which is read only when the status is non-zero.
    const std::string command = quoted(windres->string()) + " --preprocessor=" + quoted(TVL_RC_PREPROCESSOR) +
                                " --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED" +
                                " -J rc -O res -i " + quoted((source_dir / "config" / "tarvello.rc").string()) +
                                " -o " + quoted(res.string()) + " >" + quoted(log.string()) + " 2>&1";
    // status is the raw value std::system returns; any non-zero value counts as failure.
    const int status = std::system(command.c_str());
    try {
        if (status != 0) {
            const Bytes output = read_file(log);
            result.error = "windres failed (status " + std::to_string(status) + "): " +
                           std::string(output.begin(), output.end());
        } else {
            result.resources = parse_res(read_file(res));
        }
    } catch (const std::exception& e) {
        // An unreadable log or a malformed .res both end up as the error text.
        result.error = e.what();
    }
    // Removal errors are ignored, so cleanup cannot replace the result.
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return result;
}

class CompiledResourceScript : public testing::Test {
protected:
    // The script is compiled once for the whole suite. Each test reads that one result through the
    // static pointer.
    static void SetUpTestSuite() { compiled_ = new CompiledResources(compile_resources()); }
    static void TearDownTestSuite() {
        delete compiled_;
        compiled_ = nullptr;
    }
    // A compile failure fails every fixture test with the recorded reason. Because the ASSERT is
    // in SetUp, the test body does not run.
    void SetUp() override { ASSERT_EQ(compiled_->error, ""); }

    static const CompiledResources& compiled() { return *compiled_; }

private:
    static inline CompiledResources* compiled_ = nullptr;
};

// The fields of the IHDR chunk, in file order.
struct PngHeader {
    std::uint32_t width, height;
    std::uint8_t bit_depth, colour_type, compression, filter, interlace;
};

// The chunk names of a PNG stream in order, after checking its signature and every chunk's CRC.
std::vector<std::pair<std::string, std::uint32_t>> png_chunks(const Bytes& png, PngHeader& header) {
    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) {
        throw std::runtime_error("no PNG signature");
    }
    const Reader in(png);
    std::vector<std::pair<std::string, std::uint32_t>> chunks;
    for (std::size_t offset = 8; offset < png.size();) {
        const std::uint32_t length = in.be32(offset);
        // The slice covers the type and the data (4 + length bytes), which is exactly what the CRC
        // is computed over. It also bounds-checks the whole chunk.
        const Bytes body = in.slice(offset + 4, std::size_t{length} + 4);
        const std::string kind(body.begin(), body.begin() + 4);
        // The stored CRC follows the data at offset + 8 + length. zlib's crc32 starting from 0 is
        // the CRC that PNG uses.
        if (in.be32(offset + 8 + length) != crc32(0, body.data(), static_cast<unsigned>(body.size()))) {
            throw std::runtime_error("bad CRC in " + kind);
        }
        // Width and height are read from the stream, and the five one-byte fields from body, where
        // the data begins at index 4. An IHDR of any other length leaves header unchanged.
        if (kind == "IHDR" && length == 13) {
            header = {in.be32(offset + 8), in.be32(offset + 12), body[12], body[13], body[14], body[15], body[16]};
        }
        chunks.emplace_back(kind, length);
        // Length, type and CRC add 12 bytes around the data.
        offset += 12 + std::size_t{length};
    }
    return chunks;
}

// Checks that a PNG stream is an icon image of size x size as the resources need it.
void expect_icon_png(const Bytes& png, std::uint32_t size) {
    PngHeader header{};
    std::vector<std::pair<std::string, std::uint32_t>> chunks;
    // ASSERT only returns from this helper, so the calling test carries on after a failure here.
    ASSERT_NO_THROW(chunks = png_chunks(png, header));
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().first, "IHDR");
    EXPECT_EQ(chunks.back().first, "IEND");
    // Only IDAT chunks may sit between IHDR and IEND, each with at most 65536 bytes of data.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].first, "IDAT") << "chunk " << i;
        EXPECT_LE(chunks[i].second, 65536u) << "chunk " << i;
    }
    EXPECT_EQ(header.width, size);
    EXPECT_EQ(header.height, size);
    // Bit depth 8 with colour type 6 is 8-bit RGBA. Compression and filter must be method 0, and
    // interlace 0 means none.
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.colour_type, 6);
    EXPECT_EQ(header.compression, 0);
    EXPECT_EQ(header.filter, 0);
    EXPECT_EQ(header.interlace, 0);

    // And the stream decodes completely.
    png_image image{};
    // libpng's simplified API decodes the image completely into an RGBA buffer sized by
    // PNG_IMAGE_SIZE. A zero return means the stream did not decode, and image.message gives the
    // reason.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0) << image.message;
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    EXPECT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
}

// The pairs are sorted before comparing, so entry order in the .res file does not matter. expected
// is built already sorted, by type and then id.
TEST_F(CompiledResourceScript, HoldsExactlyTheIconsTheIconGroupTheVersionAndTheManifestInEnglishUS) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> expected;
    for (std::uint16_t id = 1; id <= 10; ++id) {
        expected.emplace_back(rt_icon, id);
    }
    expected.emplace_back(rt_group_icon, 32512);
    expected.emplace_back(rt_version, 1);
    expected.emplace_back(rt_manifest, 1);

    std::vector<std::pair<std::uint16_t, std::uint16_t>> actual;
    for (const Resource& r : compiled().resources) {
        actual.emplace_back(r.type, r.id);
        EXPECT_EQ(r.language, en_us) << "type " << r.type << " id " << r.id;
    }
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
}

TEST_F(CompiledResourceScript, IconGroupListsTheTenPngIconsInAscendingSize) {
    const Resource* group = compiled().find(rt_group_icon, 32512);
    ASSERT_NE(group, nullptr);
    const Reader in(group->data);
    // A 6-byte header followed by one 14-byte entry per icon: 6 + 14 * 10 = 146 bytes.
    ASSERT_EQ(group->data.size(), 6u + 14u * std::size(icon_sizes));
    EXPECT_EQ(in.u16(0), 0);
    EXPECT_EQ(in.u16(2), 1) << "type: icon";
    EXPECT_EQ(in.u16(4), std::size(icon_sizes));
    for (std::size_t i = 0; i < std::size(icon_sizes); ++i) {
        const std::uint32_t size = icon_sizes[i];
        SCOPED_TRACE(std::to_string(size) + " x " + std::to_string(size));
        const std::size_t entry = 6 + 14 * i;
        // Width and height are single bytes, so 256 is written as 0.
        const std::uint32_t stored = size == 256 ? 0 : size;
        EXPECT_EQ(in.le(entry, 1), stored) << "width";
        EXPECT_EQ(in.le(entry + 1, 1), stored) << "height";
        EXPECT_EQ(in.le(entry + 2, 1), 0u) << "colour count";
        EXPECT_EQ(in.u16(entry + 4), 1) << "planes";
        EXPECT_EQ(in.u16(entry + 6), 32) << "bits per pixel";
        // Each entry ends with a two-byte resource id at 12, after the four-byte data length at 8.
        const std::uint16_t id = in.u16(entry + 12);
        EXPECT_EQ(id, i + 1);
        const Resource* icon = compiled().find(rt_icon, id);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(in.u32(entry + 8), icon->data.size()) << "length";
        expect_icon_png(icon->data, size);
        // The compiled icon must be the PNG file from icons/ unchanged.
        EXPECT_EQ(icon->data, read_file(icon_path(size))) << "the image differs from its file in icons/";
    }
}

// One node of a version resource: length, value length, type, key, value, then the children.
struct VersionNode {
    std::string key;
    std::uint16_t type = 0;
    std::uint16_t value_length = 0;
    Bytes value;
    std::vector<VersionNode> children;
};

// Parses one node and its children recursively. end is the node's start plus its own length field.
VersionNode parse_version_node(const Reader& in, std::size_t offset) {
    const std::size_t end = offset + in.u16(offset);
    VersionNode node;
    node.value_length = in.u16(offset + 2);
    node.type = in.u16(offset + 4);
    std::size_t field = offset + 6;
    node.key = in.utf16(field);
    field = align4(field);
    // Text values count UTF-16 units, binary values bytes.
    const std::size_t value_bytes = node.type == 1 ? node.value_length * std::size_t{2} : node.value_length;
    node.value = in.slice(field, value_bytes);
    // Children start on a four-byte boundary after the value, and each child after the aligned end
    // of the previous one. A zero length would never advance field, so it throws instead.
    for (field = align4(field + value_bytes); field < end; field = align4(field + in.u16(field))) {
        if (in.u16(field) == 0) {
            throw std::runtime_error("empty version node in " + node.key);
        }
        node.children.push_back(parse_version_node(in, field));
    }
    // The last child may end inside the padding up to the aligned end, but not beyond it.
    if (field > align4(end)) {
        throw std::runtime_error("children run past the end of " + node.key);
    }
    return node;
}

// Builds the text from little-endian 16-bit units, one char per unit. The last unit must be the
// terminator, which is then dropped.
std::string text_value(const VersionNode& node) {
    std::string text;
    for (std::size_t i = 0; i + 1 < node.value.size(); i += 2) {
        text += static_cast<char>(node.value[i] | node.value[i + 1] << 8);
    }
    if (text.empty() || text.back() != '\0') {
        throw std::runtime_error("value of " + node.key + " has no terminator");
    }
    text.pop_back();
    return text;
}

TEST_F(CompiledResourceScript, VersionBlockDescribesTheFileFieldByField) {
    const Resource* version = compiled().find(rt_version, 1);
    ASSERT_NE(version, nullptr);
    const Reader in(version->data);
    VersionNode root;
    ASSERT_NO_THROW(root = parse_version_node(in, 0));
    // The root's length field must cover the whole resource.
    EXPECT_EQ(in.u16(0), version->data.size());
    EXPECT_EQ(root.key, "VS_VERSION_INFO");
    EXPECT_EQ(root.type, 0);
    // The fixed file information is 52 bytes: thirteen 32-bit fields, read below in order at 4 *
    // i.
    ASSERT_EQ(root.value.size(), 52u);

    const Bytes& fixed = root.value;
    const Reader info(fixed);
    // The file and product versions pack two 16-bit parts into each field. 26 and 11 give
    // 0x001A000B, and patch 16447 gives 0x403F0000 with an empty low half.
    const std::pair<const char*, std::uint32_t> fields[] = {
        {"signature", 0xFEEF04BD},      {"structure version", 0x00010000}, {"file version MS", 0x001A000B},
        {"file version LS", 0x403F0000}, {"product version MS", 0x001A000B}, {"product version LS", 0x403F0000},
        {"flags mask", 0x3F},           {"flags", 0},                       {"operating system", 0x00040004},
        {"file type", 1},               {"file subtype", 0},                {"file date MS", 0},
        {"file date LS", 0},
    };
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(info.u32(4 * i), fields[i].second) << fields[i].first;
    }

    ASSERT_EQ(root.children.size(), 2u);
    const VersionNode& strings = root.children[0];
    EXPECT_EQ(strings.key, "StringFileInfo");
    ASSERT_EQ(strings.children.size(), 1u);
    const VersionNode& table = strings.children[0];
    // The key is the language and code page in hex, matching the Translation value checked at the
    // end.
    EXPECT_EQ(table.key, "000004b0");
    const std::pair<std::string, std::string> expected[] = {
        {"CompanyName", "Quorrane"},     {"FileDescription", "Tarvello"},
        {"FileVersion", "26.11.16447"},  {"LegalCopyright", "Copyright (C) 2026 Quorrane"},
        {"ProductName", "Tarvello"},     {"ProductVersion", "26.11.16447"},
    };
    ASSERT_EQ(table.children.size(), std::size(expected));
    // The strings must appear in exactly this order.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const VersionNode& string = table.children[i];
        EXPECT_EQ(string.key, expected[i].first);
        EXPECT_EQ(string.type, 1) << string.key << " is text";
        std::string value;
        ASSERT_NO_THROW(value = text_value(string));
        EXPECT_EQ(value, expected[i].second) << string.key;
    }

    const VersionNode& variables = root.children[1];
    EXPECT_EQ(variables.key, "VarFileInfo");
    ASSERT_EQ(variables.children.size(), 1u);
    const VersionNode& translation = variables.children[0];
    EXPECT_EQ(translation.key, "Translation");
    EXPECT_EQ(translation.type, 0);
    ASSERT_EQ(translation.value.size(), 4u);
    EXPECT_EQ(Reader(translation.value).u16(0), 0x0000) << "language";
    EXPECT_EQ(Reader(translation.value).u16(2), 0x04B0) << "code page";
}

// The script cannot include config/identity.hpp, so it repeats the identity; a new version or name there
// fails here until the script says the same.
TEST_F(CompiledResourceScript, VersionBlockRepeatsTheProgramsIdentity) {
    const Resource* version = compiled().find(rt_version, 1);
    ASSERT_NE(version, nullptr);
    VersionNode root;
    ASSERT_NO_THROW(root = parse_version_node(Reader(version->data), 0));
    ASSERT_EQ(root.value.size(), 52u);
    // The expected numbers come from parsing VERSION_TEXT, so the identity header and the script
    // must agree.
    const tvl::config::SemVer identity = tvl::config::parse_semver(tvl::config::VERSION_TEXT);
    // major goes in the high half and minor in the low. patch is shifted into the high half of the
    // second field, as in the previous test.
    const auto high = static_cast<std::uint32_t>(identity.major << 16 | identity.minor);
    const auto low = static_cast<std::uint32_t>(identity.patch << 16);
    const Reader info(root.value);
    EXPECT_EQ(info.u32(8), high) << "file version MS";
    EXPECT_EQ(info.u32(12), low) << "file version LS";
    EXPECT_EQ(info.u32(16), high) << "product version MS";
    EXPECT_EQ(info.u32(20), low) << "product version LS";

    ASSERT_FALSE(root.children.empty());
    ASSERT_FALSE(root.children[0].children.empty());
    // Collected by key, so order does not matter here. A missing key reads as an empty string
    // through operator[] and fails its comparison.
    std::map<std::string, std::string> strings;
    for (const VersionNode& string : root.children[0].children[0].children) {
        ASSERT_NO_THROW(strings[string.key] = text_value(string));
    }
    const std::pair<std::string, std::string_view> expected[] = {
        {"CompanyName", tvl::config::COMPANY_NAME}, {"FileDescription", tvl::config::PRODUCT_TITLE},
        {"FileVersion", tvl::config::VERSION_TEXT}, {"ProductName", tvl::config::PRODUCT_TITLE},
        {"ProductVersion", tvl::config::VERSION_TEXT},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(strings[key], value) << key;
    }
}

TEST_F(CompiledResourceScript, ManifestIsTheFileByteForByte) {
    const Resource* manifest = compiled().find(rt_manifest, 1);
    ASSERT_NE(manifest, nullptr);
    // The resource must carry the manifest file unchanged, and the file must also equal
    // expected_manifest exactly.
    const Bytes file = read_file(source_dir / "config" / "tarvello.manifest");
    EXPECT_EQ(manifest->data, file);
    // One line of ASCII: no byte-order mark, no XML declaration, no line end.
    EXPECT_EQ(std::string(file.begin(), file.end()), expected_manifest);
}

// Reads the source files directly, without the resource compiler, so it does not depend on
// windres.
TEST(IconFiles, EveryImageIsPlainRgbaPngWithSmallIdatChunksAndTheSizeOfItsName) {
    for (const std::uint32_t size : icon_sizes) {
        SCOPED_TRACE(icon_path(size).filename().string());
        expect_icon_png(read_file(icon_path(size)), size);
    }
}

TEST(IconFiles, BundleIconsAreTheSameImages) {
    // The 2x variant of the 128 bundle icon must be the 256 image itself.
    EXPECT_EQ(read_file(source_dir / "icons" / "128x128@2x.png"), read_file(icon_path(256)));

    const Bytes ico = read_file(source_dir / "icons" / "icon.ico");
    const Reader in(ico);
    // icon.ico entries are 16 bytes, two more than in a group, because they end with a four-byte
    // offset into the file.
    ASSERT_GE(ico.size(), 6u + 16u * std::size(icon_sizes));
    EXPECT_EQ(in.u16(0), 0);
    EXPECT_EQ(in.u16(2), 1);
    ASSERT_EQ(in.u16(4), std::size(icon_sizes));
    for (std::size_t i = 0; i < std::size(icon_sizes); ++i) {
        const std::uint32_t size = icon_sizes[i];
        SCOPED_TRACE(std::to_string(size) + " x " + std::to_string(size));
        const std::size_t entry = 6 + 16 * i;
        const std::uint32_t stored = size == 256 ? 0 : size;
        EXPECT_EQ(in.le(entry, 1), stored);
        EXPECT_EQ(in.le(entry + 1, 1), stored);
        EXPECT_EQ(in.le(entry + 2, 1), 0u) << "colour count";
        EXPECT_EQ(in.le(entry + 3, 1), 0u) << "reserved";
        EXPECT_EQ(in.u16(entry + 4), 1) << "planes";
        EXPECT_EQ(in.u16(entry + 6), 32) << "bits per pixel";
        Bytes image;
        // Each entry's length at 8 and offset at 12 locate its embedded PNG. slice throws if they
        // point past the end.
        ASSERT_NO_THROW(image = in.slice(in.u32(entry + 12), in.u32(entry + 8)));
        EXPECT_EQ(image, read_file(icon_path(size)));
    }
}

}  // namespace

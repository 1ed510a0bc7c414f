#include "platform/pci_id_database.hpp"

#include <charconv>
#include <fstream>
#include <string_view>

namespace tvl::platform {
namespace {

// One entry of the database: `depth` tabs, four hexadecimal digits, two blanks and the name.
// Vendors stand at depth 0 and their devices at depth 1.
struct Entry {
    std::size_t depth = 0;
    std::uint32_t id = 0;
    std::string_view name;
};

std::optional<Entry> parse_entry(std::string_view line) {
    Entry entry;
    while (entry.depth < line.size() && line[entry.depth] == '\t') {
        ++entry.depth;
    }
    line.remove_prefix(entry.depth);
    constexpr std::size_t id_digits = 4;
    if (line.size() < id_digits + 2 || line.substr(id_digits, 2) != "  ") {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(line.data(), line.data() + id_digits, entry.id, 16);
    if (error != std::errc() || end != line.data() + id_digits) {
        return std::nullopt;
    }
    entry.name = line.substr(id_digits + 2);
    return entry;
}

}  // namespace

PciDeviceNames look_up_pci_names(const std::filesystem::path& database, std::uint32_t vendor_id,
                                 std::uint32_t device_id) {
    PciDeviceNames names;
    std::ifstream in(database);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto entry = parse_entry(line);
        if (!names.vendor) {
            if (entry && entry->depth == 0 && entry->id == vendor_id) {
                names.vendor = std::string(entry->name);
            }
            continue;
        }
        // Inside the vendor's section, which ends at the next line that is not indented.
        if (line.front() != '\t') {
            break;
        }
        if (entry && entry->depth == 1 && entry->id == device_id) {
            names.device = std::string(entry->name);
            break;
        }
    }
    return names;
}

}  // namespace tvl::platform

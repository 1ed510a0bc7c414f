/*
 * Describes graphics adapters from the cardN folders of the DRM class folder in sysfs. The factory
 * lists and sorts the cards once, at construction. Each enumeration or preference query then wraps
 * a card in a fresh SysfsAdapter, which reads the device attributes only when asked. A PCI card is
 * described by its vendor, device, subsystem and revision attributes, a LUID from the PCI address
 * in its resolved device path, and a name from the pci.ids database. Any other card is described
 * as a software adapter named after its driver.
 */
#include "platform/sysfs_adapter_factory.hpp"

#include "platform/pci_address.hpp"
#include "platform/pci_id_database.hpp"

#include <fmt/format.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;

// Only the first line is kept, without its newline; a missing or unreadable file gives nothing.
std::optional<std::string> read_attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!std::getline(in, text)) {
        return std::nullopt;
    }
    return text;
}

// A numeric attribute such as "0x10de" or "8589934592".
std::optional<std::uint64_t> read_number(const fs::path& file) {
    const auto text = read_attribute(file);
    if (!text) {
        return std::nullopt;
    }
    std::string_view digits = *text;
    int base = 10;
    // Only a lowercase "0x" prefix selects hexadecimal, so "0x10de" gives 4318 and "4318" gives
    // the same.
    if (digits.starts_with("0x")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Trailing text such as a unit makes the whole attribute unreadable rather than partly read.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The last part of the path a link points to, such as "pci" for a device's subsystem link.
std::string link_target_name(const fs::path& link) {
    std::error_code error;
    // When the path is no link or cannot be read, the error overload yields an empty path, hence
    // an empty name.
    return fs::read_symlink(link, error).filename().string();
}

std::array<char16_t, ADAPTER_DESCRIPTION_UNITS> utf16_description(const std::string& name) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    // Keep the last unit for the terminating NUL, and never cut a surrogate pair in two.
    auto length = std::min<std::size_t>(static_cast<std::size_t>(text.length()), ADAPTER_DESCRIPTION_UNITS - 1);
    // Dropping a lead surrogate whose trail unit lies beyond the cut shortens the text by one unit
    // rather than leaving half a pair.
    if (length > 0 && U16_IS_LEAD(text.charAt(static_cast<int32_t>(length - 1))) &&
        length < static_cast<std::size_t>(text.length())) {
        --length;
    }
    std::array<char16_t, ADAPTER_DESCRIPTION_UNITS> units{};
    // The array was zeroed, so every unit after the copied text, the last one included, is NUL.
    text.extract(0, static_cast<int32_t>(length), units.data());
    return units;
}

// A name missing from the database falls back to four hex digits. Vendor 0x10de with unknown
// device 0x1234 and an unknown vendor gives "10de 1234".
std::string adapter_name(const fs::path& pci_id_database, std::uint32_t vendor_id, std::uint32_t device_id) {
    const PciDeviceNames names = look_up_pci_names(pci_id_database, vendor_id, device_id);
    return fmt::format("{} {}", names.vendor.value_or(fmt::format("{:04x}", vendor_id)),
                       names.device.value_or(fmt::format("{:04x}", device_id)));
}

class SysfsAdapter final : public GraphicsAdapter {
public:
    // The card folder's "device" entry leads to the underlying bus device, from which every
    // attribute is read.
    SysfsAdapter(fs::path card, fs::path pci_id_database)
        : device_(std::move(card) / "device"), pci_id_database_(std::move(pci_id_database)) {}

    bool is_pci() const { return link_target_name(device_ / "subsystem") == "pci"; }

    std::optional<AdapterDescription> description() const override {
        if (!is_pci()) {
            return software_description();
        }
        std::error_code error;
        // The canonical path ends in the PCI address, such as "0000:01:00.0". If it fails to
        // resolve or parse, or vendor or device is unreadable, the adapter has no description.
        const auto address = parse_pci_address(fs::canonical(device_, error).filename().string());
        const auto vendor = read_number(device_ / "vendor");
        const auto device = read_number(device_ / "device");
        if (error || !address || !vendor || !device) {
            return std::nullopt;
        }
        AdapterDescription description;
        description.vendor_id = static_cast<std::uint32_t>(*vendor);
        description.device_id = static_cast<std::uint32_t>(*device);
        // Subsystem device in the high 16 bits, subsystem vendor in the low: 0x1234 and 0x10de
        // give 0x123410de.
        description.subsys_id = static_cast<std::uint32_t>(read_number(device_ / "subsystem_device").value_or(0) << 16 |
                                                           read_number(device_ / "subsystem_vendor").value_or(0));
        description.revision = static_cast<std::uint32_t>(read_number(device_ / "revision").value_or(0));
        // Drivers that know their dedicated memory say so (amdgpu); the others give none.
        description.dedicated_video_memory = read_number(device_ / "mem_info_vram_total").value_or(0);
        description.luid = luid_for_pci_address(*address);
        description.description =
            utf16_description(adapter_name(pci_id_database_, description.vendor_id, description.device_id));
        return description;
    }

    // A missing or unreadable boot_vga reads as 0, so the adapter is then not the boot display.
    bool is_boot_display() const { return read_number(device_ / "boot_vga").value_or(0) == 1; }

private:
    // Only the flag and the name are set; the name is the driver link's last component, empty when
    // there is no driver link.
    AdapterDescription software_description() const {
        AdapterDescription description;
        description.flags = ADAPTER_FLAG_SOFTWARE;
        description.description = utf16_description(link_target_name(device_ / "driver"));
        return description;
    }

    fs::path device_;
    fs::path pci_id_database_;
};

// The card folders ("card" and a number; not their connectors such as card0-DP-1), in number order.
std::vector<fs::path> list_cards(const fs::path& drm_folder) {
    std::vector<std::pair<unsigned, fs::path>> numbered;
    std::error_code error;
    // An error, even in the middle of the listing, ends the loop; a folder that cannot be opened
    // gives no cards.
    for (fs::directory_iterator entry(drm_folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with("card")) {
            continue;
        }
        unsigned number = 0;
        // "card" alone consumes no digit and "card0-DP-1" stops at the dash, so both are skipped.
        const char* digits = name.data() + 4;
        const auto [stop, parse_error] = std::from_chars(digits, name.data() + name.size(), number);
        if (stop != digits && parse_error == std::errc() && stop == name.data() + name.size()) {
            numbered.emplace_back(number, entry->path());
        }
    }
    // Sorting by number puts card10 after card2, which sorting by name would not.
    std::sort(numbered.begin(), numbered.end());
    std::vector<fs::path> cards;
    for (auto& [number, path] : numbered) {
        cards.push_back(std::move(path));
    }
    return cards;
}

class SysfsAdapterFactory final : public AdapterFactory, public AdapterPreferenceOrder {
public:
    SysfsAdapterFactory(const fs::path& drm_folder, fs::path pci_id_database)
        : cards_(list_cards(drm_folder)), pci_id_database_(std::move(pci_id_database)) {}

    // The index counts in card-number order, and every call reads the card's attributes afresh.
    GraphicsAdapterPtr enum_adapter(std::uint32_t index) override {
        if (index >= cards_.size()) {
            return nullptr;
        }
        return std::make_unique<SysfsAdapter>(cards_[index], pci_id_database_);
    }

    // The factory answers preference queries itself, over the same card list.
    AdapterPreferenceOrder* preference_order() override { return this; }

    GraphicsAdapterPtr adapter_by_preference(std::uint32_t index, GpuPreference preference) override {
        // Lower ranks come first; equal ranks keep the enumeration order.
        std::vector<std::pair<int, std::uint32_t>> ranked;
        for (std::uint32_t card = 0; card < cards_.size(); ++card) {
            const SysfsAdapter adapter(cards_[card], pci_id_database_);
            // Cards not on PCI get rank 2 and come last whatever the preference. With a
            // boot-display PCI card0, another PCI card1 and a non-PCI card2, MinimumPower gives 0,
            // 1, 2 and any other preference gives 1, 0, 2.
            int rank = 2;
            if (adapter.is_pci()) {
                const bool wanted_first =
                    preference == GpuPreference::MinimumPower ? adapter.is_boot_display() : !adapter.is_boot_display();
                rank = wanted_first ? 0 : 1;
            }
            ranked.emplace_back(rank, card);
        }
        // The stable sort keeps card-number order among cards of equal rank.
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (index >= ranked.size()) {
            return nullptr;
        }
        // The ranking is rebuilt on each call, so walking every index reads sysfs once per card
        // per index.
        return enum_adapter(ranked[index].second);
    }

private:
    std::vector<fs::path> cards_;
    fs::path pci_id_database_;
};

}  // namespace

// The card list is fixed here; cards that appear afterwards are not seen by this factory.
std::unique_ptr<AdapterFactory> create_sysfs_adapter_factory(const fs::path& drm_folder,
                                                             const fs::path& pci_id_database) {
    return std::make_unique<SysfsAdapterFactory>(drm_folder, pci_id_database);
}

// Reads the system's DRM class folder and the pci.ids database at its usual path.
std::unique_ptr<AdapterFactory> create_adapter_factory() {
    return create_sysfs_adapter_factory(DRM_CLASS_FOLDER, PCI_ID_DATABASE);
}

}  // namespace tvl::platform

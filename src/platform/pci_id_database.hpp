#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tvl::platform {

// Debian's copy of the PCI id database (package pci.ids).
inline constexpr const char* PCI_ID_DATABASE = "/usr/share/misc/pci.ids";

struct PciDeviceNames {
    std::optional<std::string> vendor;
    std::optional<std::string> device;
};

// The names of a vendor and of one of its devices in a database in the pci.ids format. A name that the
// database lacks, or a database that cannot be read, gives an empty name.
PciDeviceNames look_up_pci_names(const std::filesystem::path& database, std::uint32_t vendor_id,
                                 std::uint32_t device_id);

}  // namespace tvl::platform

#pragma once

#include "platform/adapter_luid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::platform {

// Where a device sits on the PCI bus, as "{domain:04x}:{bus:02x}:{device:02x}.{function:x}".
struct PciAddress {
    std::uint32_t domain = 0;
    std::uint32_t bus = 0;       // 0 to 255
    std::uint32_t device = 0;    // 0 to 31
    std::uint32_t function = 0;  // 0 to 7

    bool operator==(const PciAddress&) const = default;
};

std::optional<PciAddress> parse_pci_address(std::string_view text);
std::string pci_address_text(const PciAddress& address);

// An adapter's LUID is made from its PCI address: the domain as the high part, and bus, device and
// function packed as the PCI routing id (bus << 8 | device << 3 | function) as the low part, so that
// the LUID text given to the browser leads back to the device.
AdapterLuid luid_for_pci_address(const PciAddress& address);

// The PCI address ("0000:01:00.0") of the adapter whose LUID text (as given with --use-adapter-luid)
// is `luid`; empty when the text is no LUID made from a PCI address.
std::optional<std::string> pci_address_for_luid(std::string_view luid);

}  // namespace tvl::platform

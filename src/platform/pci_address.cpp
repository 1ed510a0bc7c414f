/*
 * Converts between PCI address text such as "0000:01:00.0", the PciAddress fields, and the adapter
 * LUID built from them. parse_pci_address splits the text at the first two colons and the last
 * dot, and checks each piece with hex_field. pci_address_text writes the fields back in fixed
 * width. luid_for_pci_address packs bus, device and function into the low part, and
 * pci_address_for_luid unpacks LUID text the same way.
 */
#include "platform/pci_address.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tvl::platform {
namespace {

// Used only to bound a routing id. A parsed bus needs no check, because two hex digits cannot
// exceed 0xff.
inline constexpr std::uint32_t MAX_BUS = 0xff;
inline constexpr std::uint32_t MAX_DEVICE = 0x1f;
inline constexpr std::uint32_t MAX_FUNCTION = 0x7;

// A hexadecimal field of exactly `digits` digits (or at least that many when `exact` is false).
std::optional<std::uint32_t> hex_field(std::string_view text, std::size_t digits, bool exact) {
    // The domain takes at least four digits, so "10000:00:02.0" is accepted; a value too large for
    // 32 bits fails in from_chars.
    if (text.size() < digits || (exact && text.size() != digits)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<PciAddress> parse_pci_address(std::string_view text) {
    const auto first_colon = text.find(':');
    const auto second_colon = text.find(':', first_colon == std::string_view::npos ? 0 : first_colon + 1);
    const auto dot = text.rfind('.');
    if (first_colon == std::string_view::npos || second_colon == std::string_view::npos ||
        dot == std::string_view::npos || dot < second_colon) {
        return std::nullopt;
    }
    const auto domain = hex_field(text.substr(0, first_colon), 4, false);
    const auto bus = hex_field(text.substr(first_colon + 1, second_colon - first_colon - 1), 2, true);
    const auto device = hex_field(text.substr(second_colon + 1, dot - second_colon - 1), 2, true);
    const auto function = hex_field(text.substr(dot + 1), 1, true);
    if (!domain || !bus || !device || !function || *device > MAX_DEVICE || *function > MAX_FUNCTION) {
        return std::nullopt;
    }
    return PciAddress{*domain, *bus, *device, *function};
}

std::string pci_address_text(const PciAddress& address) {
    return fmt::format("{:04x}:{:02x}:{:02x}.{:x}", address.domain, address.bus, address.device, address.function);
}

AdapterLuid luid_for_pci_address(const PciAddress& address) {
    // For 0000:03:1f.7 this gives 0x300 | 0xf8 | 7 = 0x3ff.
    const std::uint32_t routing_id = address.bus << 8 | address.device << 3 | address.function;
    return AdapterLuid{routing_id, static_cast<std::int32_t>(address.domain)};
}

std::optional<std::string> pci_address_for_luid(std::string_view luid) {
    const auto parsed = parse_luid_text(luid);
    // The bound is 0xff00 | 0xf8 | 7 = 0xffff; a negative high part cannot be a domain.
    if (!parsed || parsed->high_part < 0 || parsed->low_part > (MAX_BUS << 8 | MAX_DEVICE << 3 | MAX_FUNCTION)) {
        return std::nullopt;
    }
    const std::uint32_t routing_id = parsed->low_part;
    // For a low part of 0x108: bus 0x108 >> 8 = 1, device (0x108 >> 3) & 0x1f = 1, function 0x108
    // & 7 = 0, giving "0000:01:01.0".
    return pci_address_text(PciAddress{static_cast<std::uint32_t>(parsed->high_part), routing_id >> 8,
                                       routing_id >> 3 & MAX_DEVICE, routing_id & MAX_FUNCTION});
}

}  // namespace tvl::platform

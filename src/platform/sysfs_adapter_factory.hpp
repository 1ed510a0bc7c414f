#pragma once

#include "platform/graphics_adapters.hpp"

#include <filesystem>
#include <memory>

namespace tvl::platform {

inline constexpr const char* DRM_CLASS_FOLDER = "/sys/class/drm";

// The adapters of the DRM cards under `drm_folder` (card0, card1, ... in number order), described
// from their devices' sysfs attributes and named from the PCI id database at `pci_id_database`.
//
// Only PCI devices are hardware adapters here: the choice of adapter reaches the browser as a PCI
// address. Cards of other buses (firmware framebuffers such as simpledrm, virtual drivers) are
// described as software adapters.
//
// The preference order stands in for the system's: the boot display adapter (boot_vga) is the one
// for minimum power, and the first other hardware adapter the one for high performance, as on a
// machine with an integrated and a discrete GPU. Software adapters come last in both.
std::unique_ptr<AdapterFactory> create_sysfs_adapter_factory(const std::filesystem::path& drm_folder,
                                                             const std::filesystem::path& pci_id_database);

}  // namespace tvl::platform

/*
 * Tests the GPU adapter list built from a sysfs-like tree. create_sysfs_adapter_factory reads DRM
 * cards under a class/drm folder and names them from a pci.ids file, and list_gpu_adapters turns
 * the result into GpuAdapter records. The fixture builds the tree in a per-process temporary
 * folder, with helpers that add a PCI or platform device, link its subsystem and driver, and add a
 * card whose device link points at it. Each test builds cards, calls list(), and checks keys,
 * names, VRAM, LUIDs, preference flags and the PCI address each LUID maps back to.
 */
#include "app/gpu/gpu_adapters.hpp"
#include "platform/pci_address.hpp"
#include "platform/process.hpp"
#include "platform/sysfs_adapter_factory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;

// A sysfs tree in miniature: DRM cards linking to their devices, as /sys/class/drm does.
class SysfsAdaptersTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tvl-sysfs-test-" + std::to_string(current_process_id()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "class" / "drm");
        // The database holds vendor lines, tab-indented device lines, a double-tab subsystem line
        // and a "C" class section. Vendor 1414 has no devices, and 10de is absent.
        std::ofstream(root_ / "pci.ids") << "# comment\n"
                                            "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                                            "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                                            "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                                            "1414  Microsoft Corporation\n"
                                            "8086  Intel Corporation\n"
                                            "\t4680  AlderLake-S GT1\n"
                                            "C 03  Display controller\n"
                                            "\t00  VGA compatible controller\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    // A PCI device at `address` with the attributes, driven by `driver`, and the card that shows it.
    void add_pci_card(const std::string& card, const std::string& address, const std::string& driver,
                      const std::map<std::string, std::string>& attributes) {
        // As in sysfs, the device folder is named by its full PCI address under a root-bus folder.
        const fs::path device = root_ / "devices" / "pci0000:00" / address;
        fs::create_directories(device);
        for (const auto& [name, value] : attributes) {
            // Each attribute is a file holding the value and a newline, as sysfs attribute files
            // do.
            std::ofstream(device / name) << value << "\n";
        }
        link_device(card, device, "pci", driver);
    }

    void add_platform_card(const std::string& card, const std::string& name, const std::string& driver) {
        const fs::path device = root_ / "devices" / "platform" / name;
        fs::create_directories(device);
        link_device(card, device, "platform", driver);
    }

    void link_device(const std::string& card, const fs::path& device, const std::string& bus,
                     const std::string& driver) {
        fs::create_directories(root_ / "bus" / bus / "drivers" / driver);
        // The subsystem link names the bus, which is how PCI and platform devices are told apart;
        // the driver link points into that bus's drivers folder.
        fs::create_directory_symlink(root_ / "bus" / bus, device / "subsystem");
        fs::create_directory_symlink(root_ / "bus" / bus / "drivers" / driver, device / "driver");
        fs::create_directories(root_ / "class" / "drm" / card);
        // The card reaches its device only through this link, like /sys/class/drm/cardN/device.
        fs::create_directory_symlink(device, root_ / "class" / "drm" / card / "device");
    }

    std::vector<app::GpuAdapter> list() const {
        // A new factory is made on every call, so a test may change the tree between calls.
        return app::list_gpu_adapters(
            [this] { return create_sysfs_adapter_factory(root_ / "class" / "drm", root_ / "pci.ids"); });
    }

    fs::path root_;
};

TEST_F(SysfsAdaptersTest, DescribesPciCardsAndLeavesOutTheOthers) {
    add_pci_card("card1", "0000:03:00.0", "amdgpu",
                 {{"vendor", "0x1002"},
                  {"device", "0x73bf"},
                  {"subsystem_vendor", "0x1002"},
                  {"subsystem_device", "0x0e3a"},
                  {"revision", "0xc0"},
                  {"mem_info_vram_total", "17163091968"},
                  {"boot_vga", "0"}});
    add_pci_card("card0", "0000:00:02.0", "i915",
                 {{"vendor", "0x8086"},
                  {"device", "0x4680"},
                  {"subsystem_vendor", "0x1043"},
                  {"subsystem_device", "0x8694"},
                  {"revision", "0x0c"},
                  {"boot_vga", "1"}});
    // This card has only vendor and device ids, is not in the database, and sits in PCI domain
    // 0001.
    add_pci_card("card2", "0001:0a:1f.7", "nouveau", {{"vendor", "0x10de"}, {"device", "0x2504"}});
    // A platform device has no PCI ids and is expected to be left out.
    add_platform_card("card3", "simple-framebuffer.0", "simple-framebuffer");
    // Connectors and render nodes are no cards.
    fs::create_directories(root_ / "class" / "drm" / "card1-DP-1");
    fs::create_directories(root_ / "class" / "drm" / "renderD128");

    const auto adapters = list();
    // Three PCI cards remain: the platform card, the connector and the render node are all
    // dropped.
    ASSERT_EQ(adapters.size(), 3u);
    // The discrete card is preferred for high performance, the boot display adapter for low power.
    const app::GpuAdapter& discrete = adapters[0];
    // The key is vendor-device-subsystem-revision, with the subsystem written device first, so
    // 0x0e3a and 0x1002 give "0e3a1002" and revision 0xc0 gives "c0".
    EXPECT_EQ(discrete.key, "1002-73bf-0e3a1002-c0");
    // The name joins the vendor and device lines of pci.ids; the subsystem line "Radeon RX 6900
    // XT" is not used.
    EXPECT_EQ(discrete.name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
    // 17,163,091,968 bytes / 1,048,576 = 16,368 MiB exactly.
    EXPECT_EQ(discrete.vramMb, 16368u);
    // The LUID is "domain,bus*256 + device*8 + function": 0000:03:00.0 gives 0 and 3*256 = 768.
    EXPECT_EQ(discrete.luid, "0,768");
    EXPECT_TRUE(discrete.highPerformance);
    EXPECT_FALSE(discrete.powerSaving);

    // A vendor or device the database lacks is named by its id.
    const app::GpuAdapter& unknown = adapters[1];
    // A missing subsystem or revision is written as zeros of full width.
    EXPECT_EQ(unknown.key, "10de-2504-00000000-00");
    EXPECT_EQ(unknown.name, "10de 2504");
    // Domain 1 and bus 0x0a*256 + 0x1f*8 + 7 = 2560 + 248 + 7 = 2815.
    EXPECT_EQ(unknown.luid, "1,2815");
    // Without mem_info_vram_total, the VRAM is 0.
    EXPECT_EQ(unknown.vramMb, 0u);

    const app::GpuAdapter& integrated = adapters[2];
    EXPECT_EQ(integrated.key, "8086-4680-86941043-0c");
    EXPECT_EQ(integrated.name, "Intel Corporation AlderLake-S GT1");
    // Device 2, function 0: 2*8 = 16.
    EXPECT_EQ(integrated.luid, "0,16");
    EXPECT_FALSE(integrated.highPerformance);
    EXPECT_TRUE(integrated.powerSaving);

    for (const auto& adapter : adapters) {
        EXPECT_TRUE(pci_address_for_luid(adapter.luid).has_value()) << adapter.luid;
    }
    EXPECT_EQ(pci_address_for_luid(discrete.luid), "0000:03:00.0");
    EXPECT_EQ(pci_address_for_luid(unknown.luid), "0001:0a:1f.7");
}

TEST_F(SysfsAdaptersTest, AMachineWithoutHardwareAdaptersListsNone) {
    // Three machines: an empty class/drm, a platform-only card, and no class folder at all. Each
    // gives an empty list.
    EXPECT_TRUE(list().empty());
    add_platform_card("card0", "simple-framebuffer.0", "simple-framebuffer");
    EXPECT_TRUE(list().empty());
    fs::remove_all(root_ / "class");
    EXPECT_TRUE(list().empty());
}

TEST_F(SysfsAdaptersTest, ACardWithoutIdsIsLeftOut) {
    // card0 lacks a device id and is dropped; card1 at bus 2 gives 2*256 = 512.
    add_pci_card("card0", "0000:01:00.0", "amdgpu", {{"vendor", "0x1002"}});
    add_pci_card("card1", "0000:02:00.0", "amdgpu", {{"vendor", "0x1002"}, {"device", "0x73bf"}});
    const auto adapters = list();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].luid, "0,512");
}

TEST(PciAddressForLuid, MapsOnlyLuidsMadeFromPciAddresses) {
    // 65535 = 0xff*256 + 0x1f*8 + 7 is the largest second part, and 65536 is refused; 65536 as
    // domain prints as hex 10000. The rest break the format: a negative domain, an empty side, a
    // space, a trailing character, another separator, or an empty string.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"0,256", "0000:01:00.0"}, {"0,0", "0000:00:00.0"},  {"0,65535", "0000:ff:1f.7"}, {"65536,8", "10000:00:01.0"},
        {"0,65536", std::nullopt}, {"-1,7", std::nullopt},   {"0,", std::nullopt},        {",256", std::nullopt},
        {"0 ,256", std::nullopt},  {"0,256x", std::nullopt}, {"0;256", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [luid, address] : cases) {
        EXPECT_EQ(pci_address_for_luid(luid), address) << luid;
    }
}

}  // namespace
}  // namespace tvl::platform

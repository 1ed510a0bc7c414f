/*
 * Tests for list_gpu_adapters, driven by an in-memory adapter factory that replays a
 * MemoryAdapterScript, and for the label and JSON forms of the resulting GpuAdapter records. The
 * tests pin down which scripted entries are dropped, how keys are built and made unique, how the
 * preference queries reorder and flag adapters, and how raw description fields become names, LUID
 * strings and megabyte counts.
 */
#include "app/gpu/gpu_adapters.hpp"
#include "platform/memory_adapter_factory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::app {
namespace {

using platform::AdapterDescription;
using platform::AdapterLuid;
using platform::MemoryAdapterScript;

// std::copy does no bounds check, so name must fit in the fixed description buffer. The units
// after the copied name are not written here and keep whatever AdapterDescription's default gives
// them.
AdapterDescription described(std::u16string_view name, std::uint32_t vendor, std::uint32_t device,
                             AdapterLuid luid = {}, std::uint32_t flags = 0) {
    AdapterDescription description;
    std::copy(name.begin(), name.end(), description.description.begin());
    description.vendor_id = vendor;
    description.device_id = device;
    description.luid = luid;
    description.flags = flags;
    return description;
}

// The lambda captures the script by value, so each call makes a fresh factory from that snapshot.
// Editing the script later, as the first test does, needs a new call to machine.
AdapterFactoryMaker machine(MemoryAdapterScript script) {
    return [script] { return platform::create_memory_adapter_factory(script); };
}

// Names come out in list order, so comparing these vectors checks the order as well as which
// adapters are present.
std::vector<std::string> names_of(const std::vector<GpuAdapter>& adapters) {
    std::vector<std::string> names;
    for (const GpuAdapter& adapter : adapters) {
        names.push_back(adapter.name);
    }
    return names;
}

// Only two entries survive. The software flag drops entries 0 and 5 whatever their ids, and
// nullopt (unreadable) is skipped. The 0x1414/0x008c pair is dropped only when both ids match, so
// entries 3 and 4, which match just one, are kept.
TEST(GpuAdapters, LeavesOutSoftwareAdaptersTheBasicRenderDriverAndUnreadableOnes) {
    MemoryAdapterScript script;
    script.adapters = {
        described(u"Software", 0x10de, 0x2504, {1, 0}, platform::ADAPTER_FLAG_SOFTWARE),
        described(u"Basic Render Driver", 0x1414, 0x008c, {2, 0}),
        std::nullopt,
        described(u"Same vendor, other device", 0x1414, 0x008d, {3, 0}),
        described(u"Same device, other vendor", 0x8086, 0x008c, {4, 0}),
        described(u"Software and basic", 0x1414, 0x008c, {5, 0}, platform::ADAPTER_FLAG_SOFTWARE),
    };
    EXPECT_EQ(names_of(list_gpu_adapters(machine(script))),
              (std::vector<std::string>{"Same vendor, other device", "Same device, other vendor"}));

    // Keeps only the software entry and the 0x1414/0x008c entry, both of which are dropped, so the
    // list comes out empty.
    script.adapters = {script.adapters[0], script.adapters[1]};
    EXPECT_TRUE(list_gpu_adapters(machine(script)).empty());
    // A maker that yields no factory gives an empty list rather than an error.
    EXPECT_TRUE(list_gpu_adapters([] { return nullptr; }).empty());
}

// Keys are lowercase hex vendor-device-subsys-revision. Narrow values are zero-padded (4, 4, 8 and
// 2 digits), but wide ones are not cut: 0x12345 stays five digits and 0x1a1 three. The first of
// several identical keys stays bare and later ones get -1, -2 in enumeration order.
TEST(GpuAdapters, KeysNumberTwinsInEnumerationOrder) {
    AdapterDescription twin = described(u"Twin", 0x10de, 0x2504, {}, 0);
    twin.subsys_id = 0x43;
    twin.revision = 0xa;
    AdapterDescription wide = described(u"Wide", 0x12345, 0x1, {}, 0);
    wide.subsys_id = 0x1462397d;
    wide.revision = 0x1a1;
    MemoryAdapterScript script;
    script.has_preference_order = false;
    for (std::uint32_t low : {1u, 2u, 3u}) {
        twin.luid = {low, 0};
        script.adapters.push_back(twin);
    }
    wide.luid = {4, 0};
    script.adapters.push_back(wide);

    std::vector<std::string> keys;
    for (const GpuAdapter& adapter : list_gpu_adapters(machine(script))) {
        keys.push_back(adapter.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"10de-2504-00000043-0a", "10de-2504-00000043-0a-1",
                                              "10de-2504-00000043-0a-2", "12345-0001-1462397d-1a1"}));
}

// Indexes in the preference answers count script positions, including dropped entries. With
// high_performance=1 and minimum_power=0, Second moves first with highPerformance, and First moves
// last with powerSaving. If both answers name the same adapter, the order and flags are left
// alone. An answer naming a dropped entry (index 3 is software, 4 is unreadable) is ignored, while
// the other answer still applies.
TEST(GpuAdapters, PreferenceFlagsAndOrder) {
    const std::vector<std::optional<AdapterDescription>> three = {
        described(u"First", 0x8086, 0x1, {1, 0}),
        described(u"Second", 0x10de, 0x2, {2, 0}),
        described(u"Third", 0x1002, 0x3, {3, 0}),
    };
    struct Case {
        const char* what;
        bool has_preference_order;
        std::optional<std::size_t> high_performance;
        std::optional<std::size_t> minimum_power;
        std::vector<std::string> order;
        std::vector<bool> high_performance_flags;
        std::vector<bool> power_saving_flags;
    };
    const std::vector<Case> cases = {
        {"no preference order", false, 1, 0, {"First", "Second", "Third"}, {0, 0, 0}, {0, 0, 0}},
        {"no query answers", true, std::nullopt, std::nullopt, {"First", "Second", "Third"}, {0, 0, 0}, {0, 0, 0}},
        {"same adapter for both", true, 1, 1, {"First", "Second", "Third"}, {0, 0, 0}, {0, 0, 0}},
        {"second fast, first frugal", true, 1, 0, {"Second", "Third", "First"}, {1, 0, 0}, {0, 0, 1}},
        {"only high performance", true, 2, std::nullopt, {"Third", "First", "Second"}, {1, 0, 0}, {0, 0, 0}},
        {"only minimum power", true, std::nullopt, 0, {"Second", "Third", "First"}, {0, 0, 0}, {0, 0, 1}},
        {"preferred adapter not listed", true, 3, 0, {"Second", "Third", "First"}, {0, 0, 0}, {0, 0, 1}},
        {"preferred adapter unreadable", true, 4, 0, {"Second", "Third", "First"}, {0, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryAdapterScript script;
        script.adapters = three;
        // Appended after the three real adapters so that preference indexes 3 and 4 land on
        // entries that filtering removes.
        script.adapters.push_back(described(u"Software", 0x1, 0x1, {9, 0}, platform::ADAPTER_FLAG_SOFTWARE));
        script.adapters.push_back(std::nullopt);
        script.has_preference_order = c.has_preference_order;
        script.high_performance_first = c.high_performance;
        script.minimum_power_first = c.minimum_power;
        const std::vector<GpuAdapter> adapters = list_gpu_adapters(machine(script));
        EXPECT_EQ(names_of(adapters), c.order);
        std::vector<bool> high_performance;
        std::vector<bool> power_saving;
        for (const GpuAdapter& adapter : adapters) {
            high_performance.push_back(adapter.highPerformance);
            power_saving.push_back(adapter.powerSaving);
        }
        EXPECT_EQ(high_performance, c.high_performance_flags);
        EXPECT_EQ(power_saving, c.power_saving_flags);
    }
}

// The second entry carries flag value 2 and the assertion expects it filtered out, leaving one
// adapter. With only one listed, neither flag is set even though both queries answered.
TEST(GpuAdapters, ASingleAdapterIsNeverFlagged) {
    MemoryAdapterScript script;
    script.adapters = {described(u"Only", 0x10de, 0x1, {1, 0}), described(u"Soft", 0x1, 0x1, {2, 0}, 2)};
    script.high_performance_first = 0;
    script.minimum_power_first = 1;
    const auto adapters = list_gpu_adapters(machine(script));
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_FALSE(adapters[0].highPerformance);
    EXPECT_FALSE(adapters[0].powerSaving);
}

// Names are converted from UTF-16 to UTF-8 and trimmed of blanks, including tabs, U+00A0 and
// U+3000. A description filling the whole buffer with no NUL is read to its end. Unpaired
// surrogates become U+FFFD, while a valid pair becomes one four-byte character.
TEST(GpuAdapters, DescriptionFieldsBecomeTheRecord) {
    std::u16string full(platform::ADAPTER_DESCRIPTION_UNITS - 1, u'x');
    full += u'y';
    struct Case {
        const char* what;
        std::u16string description;
        std::string name;
    };
    const Case cases[] = {
        {"padded with blanks", u"  \t NVIDIA GeForce RTX 4070 \u00a0\u3000 ", "NVIDIA GeForce RTX 4070"},
        {"all 128 units without a NUL", full, std::string(127, 'x') + "y"},
        {"unpaired lead surrogate", u"GPU \xd800 A", "GPU \uFFFD A"},
        {"unpaired trail surrogate at the end", u"GPU \xdc00", "GPU \uFFFD"},
        {"surrogate pair kept", u"GPU \U0001F3AE", "GPU \U0001F3AE"},
        {"only blanks", u"   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryAdapterScript script;
        script.adapters = {described(c.description, 0x10de, 0x2504)};
        const auto adapters = list_gpu_adapters(machine(script));
        ASSERT_EQ(adapters.size(), 1u);
        EXPECT_EQ(adapters[0].name, c.name);
    }

    AdapterDescription description = described(u"Card", 0x1002, 0x73bf, AdapterLuid{7, -1});
    // One byte under 8 GiB comes out as 8191 MB, so the conversion rounds down.
    description.dedicated_video_memory = (8ull << 30) - 1;
    MemoryAdapterScript script;
    script.adapters = {description};
    const auto adapters = list_gpu_adapters(machine(script));
    ASSERT_EQ(adapters.size(), 1u);
    // The LUID string is "high,low", with the high part signed and the low part unsigned: {7, -1}
    // gives "-1,7".
    EXPECT_EQ(adapters[0].luid, "-1,7");
    EXPECT_EQ(adapters[0].vramMb, 8191u);
    EXPECT_EQ(adapters[0].vendorId, 0x1002u);
    EXPECT_EQ(adapters[0].deviceId, 0x73bfu);

    // Both extremes print in full: the low part as 4294967295 unsigned and the high part as
    // 2147483647.
    description.luid = AdapterLuid{4'294'967'295u, 2'147'483'647};
    script.adapters = {description};
    EXPECT_EQ(list_gpu_adapters(machine(script)).at(0).luid, "2147483647,4294967295");
}

TEST(GpuAdapters, LabelAndJsonKeepTheFieldOrder) {
    // The label is "name [key luid L]". The JSON keeps this field order, escapes quotes, and
    // writes ids as decimal numbers (0x10de is 4318).
    const GpuAdapter adapter{"10de-2504-397d1462-a1", "Card \"X\"", 0x10de, 0x2504, 12288, "0,70712", true, false};
    EXPECT_EQ(adapter_label(adapter), "Card \"X\" [10de-2504-397d1462-a1 luid 0,70712]");
    EXPECT_EQ(serialize_gpu_adapter(adapter).dump(),
              R"({"key":"10de-2504-397d1462-a1","name":"Card \"X\"","vendorId":4318,"deviceId":9476,)"
              R"("vramMb":12288,"luid":"0,70712","highPerformance":true,"powerSaving":false})");
}

}  // namespace
}  // namespace tvl::app

/*
 * Checks how a window's placement is written to and read from a JSON entry. placement_to_json
 * writes only the properties whose flag is set. placement_from_json returns the placement together
 * with a mask of the properties the entry held in usable form. Damaged entries yield flags only
 * for their usable parts: a non-object gives 0, a size needs both sides as numbers, and booleans
 * must be JSON booleans.
 */
#include "shell/placement/window_placement.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tvl::shell {
namespace {

constexpr WindowStateFlags SAVED_FLAGS = 47;  // size, position, maximised, visible, full screen

TEST(WindowPlacementFile, StoresOnlyTheFlaggedPropertiesAndReadsThemBack) {
    // The one false boolean belongs to a property SAVED_FLAGS leaves out, so it is absent from the
    // entry below.
    const WindowPlacement placement{1280, 720, 40, 30, true, true, false, true};
    const nlohmann::json entry = placement_to_json(placement, SAVED_FLAGS);
    EXPECT_EQ(entry, nlohmann::json::parse(R"({"width":1280,"height":720,"x":40,"y":30,"maximized":true,
                                               "visible":true,"fullscreen":true})"));
    const auto [read, present] = placement_from_json(entry);
    EXPECT_EQ(present, SAVED_FLAGS);
    EXPECT_EQ(read.width, 1280);
    EXPECT_EQ(read.height, 720);
    EXPECT_EQ(read.x, 40);
    EXPECT_EQ(read.y, 30);
    EXPECT_TRUE(read.maximized);
    EXPECT_TRUE(read.visible);
    EXPECT_TRUE(read.fullscreen);
}

TEST(WindowPlacementFile, DamagedEntriesGiveOnlyWhatIsUsable) {
    struct Case {
        const char* entry;
        WindowStateFlags present;
    };
    const Case cases[] = {
        {R"({})", 0},
        {R"([1, 2])", 0},
        {R"("main")", 0},
        {R"({"width": 800})", 0},                                   // a size needs both sides
        {R"({"width": "800", "height": 600})", 0},                 // not numbers
        {R"({"x": -20, "y": 10})", WINDOW_STATE_POSITION},         // negative positions are real
        {R"({"maximized": 1, "fullscreen": false})", WINDOW_STATE_FULLSCREEN},
        {R"({"decorated": false, "visible": true})", WINDOW_STATE_DECORATIONS | WINDOW_STATE_VISIBLE},
    };
    for (const Case& c : cases) {
        // Only the mask is compared here; the values read back are covered by the first test.
        EXPECT_EQ(placement_from_json(nlohmann::json::parse(c.entry)).second, c.present) << c.entry;
    }
}

}  // namespace
}  // namespace tvl::shell

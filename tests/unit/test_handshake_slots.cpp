/*
 * Tests HandshakeSlots built with bounds 2 and 3. The test shows at most two slots held per
 * address and three in all, and a HandshakeSlot gives its slot back when it is destroyed.
 */
#include "lan/handshake_slots.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tvl::lan {
namespace {

using boost::asio::ip::make_address;

TEST(HandshakeSlots, EachAddressAndTheWholeListenerAreBoundedAndSlotsComeBack) {
    const auto slots = std::make_shared<HandshakeSlots>(2, 3);
    std::vector<HandshakeSlot> held;
    for (const char* address : {"10.0.0.1", "10.0.0.1"}) {
        auto slot = slots->take(make_address(address));
        ASSERT_TRUE(slot) << address;
        held.push_back(std::move(*slot));
    }
    EXPECT_FALSE(slots->take(make_address("10.0.0.1"))) << "the address's bound";
    auto other = slots->take(make_address("10.0.0.2"));
    ASSERT_TRUE(other);
    EXPECT_FALSE(slots->take(make_address("10.0.0.3"))) << "the bound in all";

    held.pop_back();
    auto freed = slots->take(make_address("10.0.0.3"));
    EXPECT_TRUE(freed) << "a slot given back serves any address";
    freed.reset();
    other.reset();
    held.clear();
    // Refusals took nothing: every slot is free again.
    std::vector<HandshakeSlot> refilled;
    // If a refused take had kept a count, one of these three takes would fail.
    for (const char* address : {"10.0.0.4", "10.0.0.4", "10.0.0.5"}) {
        auto slot = slots->take(make_address(address));
        ASSERT_TRUE(slot) << address;
        refilled.push_back(std::move(*slot));
    }
}

}  // namespace
}  // namespace tvl::lan

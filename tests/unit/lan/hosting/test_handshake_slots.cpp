/*
 * Tests HandshakeSlots, built with a bound per address and a total number of places. take(address)
 * gives a slot or nothing, and dropping a slot gives its place back. When every place is taken, a
 * newcomer whose address is under its bound takes the place of the longest-held slot, and that
 * slot's given_way() then completes. A slot that gave way counts neither against its address nor
 * as a held place.
 */
#include "lan/hosting/handshake_slots.hpp"
#include "tests/support/run_awaitable.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvl::lan {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Races given_way() against a 100 ms timer; index 0 of the result means the slot was told to give
// way first.
asio::awaitable<bool> gives_way_at_once(const HandshakeSlot& slot) {
    asio::steady_timer a_moment(co_await asio::this_coro::executor, 100ms);
    const auto first = co_await (slot.given_way() || a_moment.async_wait(asio::as_tuple(asio::use_awaitable)));
    co_return first.index() == 0;
}

// Whether the slot's handshake has been told to give way. Looks once: a slot's wait is its one wait, as
// in a connection.
bool told_to_give_way(const HandshakeSlot& slot) { return test::run_awaitable(gives_way_at_once(slot)); }

// Throws instead of returning an empty optional, so a refused take fails the test and names the
// address.
HandshakeSlot take(HandshakeSlots& slots, const char* address) {
    auto slot = slots.take(make_address(address));
    if (!slot) {
        throw std::runtime_error(std::string("no slot for ") + address);
    }
    return std::move(*slot);
}

TEST(HandshakeSlots, EachAddressIsBoundedAndASlotGivenBackServesAnyAddress) {
    const auto slots = std::make_shared<HandshakeSlots>(2, 3);
    {
        std::optional<HandshakeSlot> first = take(*slots, "10.0.0.1");
        const HandshakeSlot second = take(*slots, "10.0.0.1");
        // Refused by the per-address bound of 2, although one of the 3 places is still free.
        EXPECT_FALSE(slots->take(make_address("10.0.0.1"))) << "the address's bound";
        const HandshakeSlot other = take(*slots, "10.0.0.2");
        EXPECT_FALSE(told_to_give_way(*first)) << "a refusal makes nobody give way";

        first.reset();
        const HandshakeSlot again = take(*slots, "10.0.0.1");
        EXPECT_FALSE(told_to_give_way(second)) << "a slot given back is free again";
        EXPECT_FALSE(told_to_give_way(other));
    }
    // Refusals took nothing: every slot is free again, for any address.
    std::vector<HandshakeSlot> held;
    for (const char* address : {"10.0.0.4", "10.0.0.4", "10.0.0.5"}) {
        held.push_back(take(*slots, address));
    }
    for (const HandshakeSlot& slot : held) {
        EXPECT_FALSE(told_to_give_way(slot));
    }
}

TEST(HandshakeSlots, AnAddressAtItsBoundMakesNobodyGiveWay) {
    const auto slots = std::make_shared<HandshakeSlots>(1, 2);
    const HandshakeSlot first = take(*slots, "10.0.0.1");
    const HandshakeSlot second = take(*slots, "10.0.0.2");
    // Both places are full, but each newcomer's address is already at its bound of 1, so nobody is
    // displaced.
    EXPECT_FALSE(slots->take(make_address("10.0.0.1")));
    EXPECT_FALSE(slots->take(make_address("10.0.0.2")));
    EXPECT_FALSE(told_to_give_way(first));
    EXPECT_FALSE(told_to_give_way(second));
}

TEST(HandshakeSlots, WithEveryPlaceTakenTheLongestWaitingGivesWayToTheNewest) {
    const auto slots = std::make_shared<HandshakeSlots>(1, 3);
    std::optional<HandshakeSlot> first = take(*slots, "10.0.0.1");
    const HandshakeSlot second = take(*slots, "10.0.0.2");
    const HandshakeSlot third = take(*slots, "10.0.0.3");

    const HandshakeSlot fourth = take(*slots, "10.0.0.4");
    EXPECT_TRUE(told_to_give_way(*first));

    // The place that gave way no longer counts against its address.
    const HandshakeSlot first_again = take(*slots, "10.0.0.1");
    EXPECT_TRUE(told_to_give_way(second));

    // A slot that gave way gives nothing back: every place is still taken, so the next newcomer again
    // makes the longest waiting one give way.
    first.reset();
    const HandshakeSlot fifth = take(*slots, "10.0.0.5");
    EXPECT_TRUE(told_to_give_way(third));
    EXPECT_FALSE(told_to_give_way(fourth));
    EXPECT_FALSE(told_to_give_way(first_again));
    EXPECT_FALSE(told_to_give_way(fifth));
}

TEST(HandshakeSlots, SlotsThatGaveWayLeaveEveryPlaceFreeOnceTheOthersEnd) {
    const auto slots = std::make_shared<HandshakeSlots>(1, 2);
    {
        std::vector<HandshakeSlot> held;
        // The third take displaces the first slot and the fourth displaces the second; once all
        // four are dropped, both places are free.
        for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
            held.push_back(take(*slots, address));
        }
    }
    const HandshakeSlot a = take(*slots, "10.0.0.1");
    const HandshakeSlot b = take(*slots, "10.0.0.2");
    EXPECT_FALSE(told_to_give_way(a)) << "both places were free again";
    EXPECT_FALSE(told_to_give_way(b));
}

}  // namespace
}  // namespace tvl::lan

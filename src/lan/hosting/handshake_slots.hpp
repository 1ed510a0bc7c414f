#pragma once

#include "platform/guarded.hpp"
#include "platform/wake_signal.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tvl::lan {

// Hub handshakes in progress that one peer address may hold. A browser opens one WebSocket to a
// host and port at a time and waits for its answer before the next, so even several players on one
// machine hold one or two at once; a peer that leaves connections half open holds them until the
// handshake limit.
inline constexpr std::size_t HANDSHAKES_PER_ADDRESS = 8;
// Hub handshakes in progress in all: four for each of the 16 players and the host page rounded up,
// which keeps the descriptors a flood can hold far below a desktop's usual 1,024. Peers on many
// addresses can still fill them all with connections that say nothing; then the handshake that has
// waited longest gives way to the newest. A player's handshake takes milliseconds, so the ones that
// give way are those of silent peers, and a player gets in during such a flood.
inline constexpr std::size_t HANDSHAKES_IN_ALL = 64;

class HandshakeSlots;

// A handshake's place among those in progress, given back when it is destroyed, unless the handshake
// was told to give way: its place went to a newer handshake then.
class HandshakeSlot {
public:
    HandshakeSlot(std::shared_ptr<HandshakeSlots> slots, std::uint64_t ticket,
                  std::shared_ptr<platform::WakeSignal> give_way);
    HandshakeSlot(HandshakeSlot&& other) noexcept = default;
    HandshakeSlot& operator=(HandshakeSlot&&) = delete;
    HandshakeSlot(const HandshakeSlot&) = delete;
    HandshakeSlot& operator=(const HandshakeSlot&) = delete;
    ~HandshakeSlot();

    // Completes once the handshake is told to give way to a newer one, at once if it was told before.
    boost::asio::awaitable<void> given_way() const;

private:
    std::shared_ptr<HandshakeSlots> slots_;
    std::uint64_t ticket_;
    std::shared_ptr<platform::WakeSignal> give_way_;
};

// The handshakes in progress, counted per peer address and in all, shared by a listener's connections
// on any thread. Needs the async runtime.
class HandshakeSlots : public std::enable_shared_from_this<HandshakeSlots> {
public:
    // Both bounds are at least 1.
    HandshakeSlots(std::size_t per_address, std::size_t in_all) : per_address_(per_address), in_all_(in_all) {}

    // A slot for a new handshake from the peer, or nothing while the peer's bound is met. While every
    // place is taken, the handshake that has waited longest is told to give way and its place is this one.
    std::optional<HandshakeSlot> take(const boost::asio::ip::address& peer);

private:
    friend class HandshakeSlot;
    void give_back(std::uint64_t ticket);

    struct Place {
        boost::asio::ip::address peer;
        std::shared_ptr<platform::WakeSignal> give_way;
    };
    struct Places {
        std::unordered_map<boost::asio::ip::address, std::size_t> per_address;
        // By ticket, which is by age: the one that has waited longest comes first.
        std::map<std::uint64_t, Place> in_progress;
        std::uint64_t next_ticket = 0;
    };
    static void release(Places& places, std::map<std::uint64_t, Place>::iterator place);

    const std::size_t per_address_;
    const std::size_t in_all_;
    platform::Guarded<Places> places_;
};

}  // namespace tvl::lan

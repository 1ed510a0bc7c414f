#pragma once

#include "platform/guarded.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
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
// which keeps the descriptors a flood can hold far below a desktop's usual 1,024.
inline constexpr std::size_t HANDSHAKES_IN_ALL = 64;

class HandshakeSlots;

// A handshake's place among those in progress, given back when it is destroyed.
class HandshakeSlot {
public:
    HandshakeSlot(std::shared_ptr<HandshakeSlots> slots, boost::asio::ip::address peer);
    HandshakeSlot(HandshakeSlot&& other) noexcept = default;
    HandshakeSlot& operator=(HandshakeSlot&&) = delete;
    HandshakeSlot(const HandshakeSlot&) = delete;
    HandshakeSlot& operator=(const HandshakeSlot&) = delete;
    ~HandshakeSlot();

private:
    std::shared_ptr<HandshakeSlots> slots_;
    boost::asio::ip::address peer_;
};

// The count of handshakes in progress, per peer address and in all, shared by a listener's connections
// on any thread.
class HandshakeSlots : public std::enable_shared_from_this<HandshakeSlots> {
public:
    HandshakeSlots(std::size_t per_address, std::size_t in_all) : per_address_(per_address), in_all_(in_all) {}

    // A slot for a new handshake from the peer, or nothing while the peer's or the listener's bound is met.
    std::optional<HandshakeSlot> take(const boost::asio::ip::address& peer);

private:
    friend class HandshakeSlot;
    void give_back(const boost::asio::ip::address& peer);

    struct Counts {
        std::unordered_map<boost::asio::ip::address, std::size_t> per_address;
        std::size_t in_all = 0;
    };
    const std::size_t per_address_;
    const std::size_t in_all_;
    platform::Guarded<Counts> counts_;
};

}  // namespace tvl::lan

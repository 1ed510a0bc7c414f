/*
 * Counts handshakes per peer address and in all under one lock. take raises both counts or
 * refuses, and the slot it returns lowers them again from its destructor through give_back.
 */
#include "lan/handshake_slots.hpp"

namespace tvl::lan {

HandshakeSlot::HandshakeSlot(std::shared_ptr<HandshakeSlots> slots, boost::asio::ip::address peer)
    : slots_(std::move(slots)), peer_(std::move(peer)) {}

HandshakeSlot::~HandshakeSlot() {
    // A moved-from slot holds a null pointer and gives nothing back.
    if (slots_) {
        slots_->give_back(peer_);
    }
}

std::optional<HandshakeSlot> HandshakeSlots::take(const boost::asio::ip::address& peer) {
    {
        const auto counts = counts_.lock();
        std::size_t& held = counts->per_address[peer];
        if (held >= per_address_ || counts->in_all >= in_all_) {
            // operator[] above created a zero entry; erasing it keeps the map to peers that hold
            // handshakes.
            if (held == 0) {
                counts->per_address.erase(peer);
            }
            return std::nullopt;
        }
        ++held;
        ++counts->in_all;
    }
    return HandshakeSlot(shared_from_this(), peer);
}

void HandshakeSlots::give_back(const boost::asio::ip::address& peer) {
    const auto counts = counts_.lock();
    --counts->in_all;
    const auto entry = counts->per_address.find(peer);
    if (--entry->second == 0) {
        counts->per_address.erase(entry);
    }
}

}  // namespace tvl::lan

/*
 * Hands out handshake places by ticket number under one lock. take refuses a peer at its own
 * bound. When every place is taken, it raises the oldest ticket's WakeSignal and frees that place
 * for the newcomer. The slot's destructor calls give_back, which finds nothing for a ticket
 * already released that way. release keeps the per-address count and the in-progress map in step.
 */
#include "lan/hosting/handshake_slots.hpp"

#include "platform/wake_signal.hpp"

namespace tvl::lan {

namespace asio = boost::asio;

HandshakeSlot::HandshakeSlot(std::shared_ptr<HandshakeSlots> slots, std::uint64_t ticket,
                             std::shared_ptr<platform::WakeSignal> give_way)
    : slots_(std::move(slots)), ticket_(ticket), give_way_(std::move(give_way)) {}

HandshakeSlot::~HandshakeSlot() {
    if (slots_) {
        slots_->give_back(ticket_);
    }
}

asio::awaitable<void> HandshakeSlot::given_way() const { return give_way_->wait(); }

std::optional<HandshakeSlot> HandshakeSlots::take(const asio::ip::address& peer) {
    std::shared_ptr<platform::WakeSignal> give_way;
    std::uint64_t ticket = 0;
    {
        const auto places = places_.lock();
        const auto held = places->per_address.find(peer);
        // find rather than operator[], so a refused peer leaves no zero entry behind.
        if (held != places->per_address.end() && held->second >= per_address_) {
            return std::nullopt;
        }
        // With in_all 64 and 64 in progress, begin() is the smallest and oldest ticket. It is
        // signalled and released, so after the emplace below the count is 64 again.
        if (places->in_progress.size() >= in_all_) {
            const auto longest_waiting = places->in_progress.begin();
            longest_waiting->second.give_way->raise();
            release(*places, longest_waiting);
        }
        give_way = std::make_shared<platform::WakeSignal>();
        ticket = places->next_ticket++;
        ++places->per_address[peer];
        places->in_progress.emplace(ticket, Place{peer, give_way});
    }
    return HandshakeSlot(shared_from_this(), ticket, std::move(give_way));
}

void HandshakeSlots::give_back(std::uint64_t ticket) {
    const auto places = places_.lock();
    // A handshake that gave way has no place left to give back.
    if (const auto place = places->in_progress.find(ticket); place != places->in_progress.end()) {
        release(*places, place);
    }
}

void HandshakeSlots::release(Places& places, std::map<std::uint64_t, Place>::iterator place) {
    const auto held = places.per_address.find(place->second.peer);
    if (--held->second == 0) {
        places.per_address.erase(held);
    }
    places.in_progress.erase(place);
}

}  // namespace tvl::lan

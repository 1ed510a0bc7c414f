// The finder's reading of a datagram as a beacon.
#include "lan/discovery/parse_beacon.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Each run feeds the whole input to parse_beacon as one datagram sent from a fixed address.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the address is parsed only once across all runs.
    static const boost::asio::ip::address sender = boost::asio::ip::make_address("10.1.2.3");
    const auto beacon = tvl::lan::parse_beacon(std::string_view(reinterpret_cast<const char*>(data), size), sender);
    // A beacon that parses must have object info whose "address" equals the sender's address.
    if (beacon && (!beacon->info.is_object() || beacon->info.value("address", "") != "10.1.2.3")) {
        __builtin_trap();
    }
    return 0;
}

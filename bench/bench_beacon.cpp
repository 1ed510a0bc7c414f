// What one beacon costs: writing it for the page's game information, and reading a datagram in the
// finder. A datagram over the size limit is refused before any parsing, so its cost must not grow
// with its size.

#include "lan/discovery/parse_beacon.hpp"
#include "lan/hosting/beacon.hpp"

#include <benchmark/benchmark.h>

namespace {

using nlohmann::json;

const boost::asio::ip::address SENDER = boost::asio::ip::make_address("192.168.1.20");

// A valid beacon of exactly 1200 bytes.
std::string largest_beacon() {
    std::string text = R"({"pad":"","port":41730,"tvl":"lan","v":1})";
    text.insert(8, std::string(1200 - text.size(), 'x'));
    return text;
}

void BM_BeaconText(benchmark::State& state) {
    const json info = {{"name", "Hall"}, {"players", 3}, {"map", {{"size", 64}, {"seed", 1234}}}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(tvl::lan::beacon_text(info, 41730));
    }
}
BENCHMARK(BM_BeaconText);

void BM_ParseLargestBeacon(benchmark::State& state) {
    const std::string datagram = largest_beacon();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tvl::lan::parse_beacon(datagram, SENDER));
    }
}
BENCHMARK(BM_ParseLargestBeacon);

void BM_RefuseOversizedDatagram(benchmark::State& state) {
    const std::string datagram(static_cast<std::size_t>(state.range(0)), '{');
    for (auto _ : state) {
        benchmark::DoNotOptimize(tvl::lan::parse_beacon(datagram, SENDER));
    }
}
BENCHMARK(BM_RefuseOversizedDatagram)->Arg(1201)->Arg(65'507);

}  // namespace

BENCHMARK_MAIN();

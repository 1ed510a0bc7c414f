// serve_game_file against its peer, a plain open + read + close of the same file, for 1 KiB, 64 KiB
// and 4 MiB files from the page cache. After the runs, prints the ratio of each pair.

#include "app/files/game_file_server.hpp"
#include "platform/process.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tvl::shell::HttpRequest;
using tvl::shell::HttpResponse;

fs::path game_folder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("tvl-bench-files-" + std::to_string(tvl::platform::current_process_id()));
        fs::create_directories(path / "assets");
        return path;
    }();
    return folder;
}

std::string file_name(std::int64_t size) { return "file-" + std::to_string(size) + ".bin"; }

void make_file(std::int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 31 % 256);
    }
    std::ofstream(game_folder() / "assets" / file_name(size), std::ios::binary).write(bytes.data(), size);
}

void BM_serve_game_file(benchmark::State& state) {
    const std::int64_t size = state.range(0);
    const fs::path www = game_folder();
    const HttpRequest request{"GET", "game://localhost/assets/" + file_name(size), {}, {}};
    for (auto _ : state) {
        HttpResponse response = tvl::app::serve_game_file(www, request);
        if (response.status != 200 || response.body.size() != static_cast<std::size_t>(size)) {
            state.SkipWithError("unexpected response");
            break;
        }
        benchmark::DoNotOptimize(response.body.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The peer: what any program must do at least to hold a file of known size in memory as a vector.
void BM_open_read_close(benchmark::State& state) {
    const std::int64_t size = state.range(0);
    const std::string path = (game_folder() / "assets" / file_name(size)).string();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
        if (got != size) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The same into an uninitialised buffer, for comparison: the vector of the peer and of the
// response is zero-filled before the read.
void BM_open_read_close_raw(benchmark::State& state) {
    const std::int64_t size = state.range(0);
    const std::string path = (game_folder() / "assets" / file_name(size)).string();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[static_cast<std::size_t>(size)]);
        const ssize_t got = ::read(fd, bytes.get(), static_cast<std::size_t>(size));
        ::close(fd);
        if (got != size) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(bytes.get());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

constexpr std::int64_t SIZES[] = {1 << 10, 64 << 10, 4 << 20};

void sizes(benchmark::internal::Benchmark* benchmark) {
    for (const std::int64_t size : SIZES) {
        benchmark->Arg(size);
    }
}

BENCHMARK(BM_serve_game_file)->Apply(sizes);
BENCHMARK(BM_open_read_close)->Apply(sizes);
BENCHMARK(BM_open_read_close_raw)->Apply(sizes);

// Prints as usual and keeps the real time per iteration of each benchmark and size: the median
// when the runs are repeated, else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((single || median) && !run.error_occurred) {
                times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
            }
        }
    }
    double time(const std::string& name) const {
        const auto found = times_.find(name);
        return found == times_.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const std::int64_t size : SIZES) {
        make_file(size);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nserve_game_file / open+read+close (vector; raw buffer):\n");
    for (const std::int64_t size : SIZES) {
        const std::string arg = "/" + std::to_string(size);
        const double serve = reporter.time("BM_serve_game_file" + arg);
        const double plain = reporter.time("BM_open_read_close" + arg);
        const double raw = reporter.time("BM_open_read_close_raw" + arg);
        if (serve > 0 && plain > 0 && raw > 0) {
            std::printf("  %8lld bytes: %.2fx; %.2fx\n", static_cast<long long>(size), serve / plain, serve / raw);
        }
    }
    benchmark::Shutdown();
    fs::remove_all(game_folder());
    return 0;
}

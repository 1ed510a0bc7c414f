#include "platform/async_runtime.hpp"
#include "platform/async_runtime_asio.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace tvl::platform {
namespace {

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

class AsyncRuntime {
public:
    AsyncRuntime() : work_(io_.get_executor()), blocking_(std::max(4u, worker_count())) {
        for (unsigned i = 0; i < worker_count(); ++i) {
            workers_.emplace_back([this] { io_.run(); });
        }
    }

    ~AsyncRuntime() {
        work_.reset();
        io_.stop();
        for (std::thread& worker : workers_) {
            worker.join();
        }
        blocking_.join();
    }

    boost::asio::io_context& io() { return io_; }
    boost::asio::thread_pool& blocking() { return blocking_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

AsyncRuntime& runtime() {
    static AsyncRuntime instance;
    return instance;
}

}  // namespace

boost::asio::any_io_executor runtime_executor() { return runtime().io().get_executor(); }

void spawn_blocking(std::function<void()> job) { boost::asio::post(runtime().blocking(), std::move(job)); }

}  // namespace tvl::platform

#include "platform/async_runtime.hpp"
#include "platform/async_runtime_asio.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace tvl::platform {
namespace {

// Network work runs on one thread: a relayed message then passes from one connection to the next
// without waking another thread, which measured several times faster than a thread per core, and
// nothing in it blocks. File reads and other blocking jobs have a pool of their own.
class AsyncRuntime {
public:
    AsyncRuntime()
        : io_(1), work_(io_.get_executor()), blocking_(std::max(4u, std::thread::hardware_concurrency())),
          worker_([this] { io_.run(); }) {}

    ~AsyncRuntime() {
        work_.reset();
        io_.stop();
        worker_.join();
        blocking_.join();
    }

    boost::asio::io_context& io() { return io_; }
    boost::asio::thread_pool& blocking() { return blocking_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_;
    std::thread worker_;
};

AsyncRuntime& runtime() {
    static AsyncRuntime instance;
    return instance;
}

}  // namespace

boost::asio::any_io_executor runtime_executor() { return runtime().io().get_executor(); }

void spawn_blocking(std::function<void()> job) { boost::asio::post(runtime().blocking(), std::move(job)); }

}  // namespace tvl::platform

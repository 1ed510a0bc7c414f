/*
 * Runs work on a pthread with a chosen stack size and name, then joins it, so the call blocks
 * until the work returns.
 */
#include "platform/thread.hpp"

#include <pthread.h>

namespace tvl::platform {
namespace {

void* thread_entry(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

int run_on_thread_and_join(std::size_t stack_bytes, const std::string& name, const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        return error;
    }
    // A stack size the system refuses skips creation, and its error is returned.
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    if (error == 0) {
        // The work's address stays valid because the join below outlasts the thread.
        error = pthread_create(&thread, &attributes, thread_entry, const_cast<std::function<void()>*>(&work));
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return error;
    }
    // Linux limits thread names to 15 bytes; a longer name only loses its tail.
    pthread_setname_np(thread, name.substr(0, 15).c_str());
    pthread_join(thread, nullptr);
    return 0;
}

}  // namespace tvl::platform

#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tvl::test {

// Records every answer given through its sink, with the thread that gave it. The sink may be called
// from any thread, and must not outlive the recorder.
template <class Answer>
class AnswerRecorder {
public:
    std::function<void(Answer)> sink() {
        return [this](Answer answer) {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
            threads_.push_back(std::this_thread::get_id());
        };
    }
    std::vector<Answer> answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    std::vector<std::thread::id> threads_;
};

}  // namespace tvl::test

#include "ipc/SerialExecutor.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "ipc/ThreadLabel.h"

namespace orb {

struct SerialExecutor::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;

    // Runs until stopped and drained: work posted before the end still runs
    // (it holds its targets weakly and does nothing when they are gone).
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (queue.empty()) return;
                work = std::move(queue.front());
                queue.pop_front();
            }
            work();
        }
    }
};

SerialExecutor::SerialExecutor(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, label = label_] {
        nameCurrentThread(label);
        state->run();
    });
    threadId_ = thread_.get_id();
}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    joinUnlessCurrent(thread_);  // inside the last work item, the thread ends after it
}

void SerialExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

void SerialExecutor::runAndWait(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    post([&] {
        work();
        std::lock_guard lock(mutex);
        done = true;
        // Notified under the lock: the waiter cannot return (and destroy these
        // locals) before this work item has let go of them.
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
}

bool SerialExecutor::isCurrent() const { return std::this_thread::get_id() == threadId_; }

}  // namespace orb

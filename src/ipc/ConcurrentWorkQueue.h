#pragma once
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orb {

// Runs each posted item on a thread of its own, for work that blocks (one
// receive loop per client). The queue owns those threads: it joins the ones
// whose work has returned when more work is posted, and every remaining one
// when it is destroyed. As with SerialExecutor, the destructor may run on
// one of its own threads (which then ends by itself, unjoined).
class ConcurrentWorkQueue {
public:
    explicit ConcurrentWorkQueue(std::string label);
    ~ConcurrentWorkQueue();
    ConcurrentWorkQueue(const ConcurrentWorkQueue&) = delete;
    ConcurrentWorkQueue& operator=(const ConcurrentWorkQueue&) = delete;

    // Throws std::system_error when no thread can be started.
    void post(std::function<void()> work);

    const std::string& label() const { return label_; }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void joinFinished();

    std::string label_;
    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace orb

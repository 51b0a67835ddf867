#include "ipc/ConcurrentWorkQueue.h"

#include <atomic>

#include "ipc/ThreadLabel.h"

namespace orb {

ConcurrentWorkQueue::ConcurrentWorkQueue(std::string label) : label_(std::move(label)) {}

ConcurrentWorkQueue::~ConcurrentWorkQueue() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) joinUnlessCurrent(w.thread);
}

void ConcurrentWorkQueue::post(std::function<void()> work) {
    joinFinished();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), finished, label = label_]() mutable {
        nameCurrentThread(label);
        work();
        work = nullptr;  // let go of what the work held before saying it is done
        finished->store(true, std::memory_order_release);
    });
    std::lock_guard lock(mutex_);
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
}

void ConcurrentWorkQueue::joinFinished() {
    std::list<Worker> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->finished->load(std::memory_order_acquire)) done.splice(done.end(), workers_, it);
            it = next;
        }
    }
    // Their work has returned; each thread is at most a few instructions from its end.
    for (auto& w : done) w.thread.join();
}

}  // namespace orb

#pragma once
#include <memory>
#include <string>
#include <thread>

#include "platform/Scheduler.h"

namespace orb {

// A Scheduler whose work runs on a background thread of its own instead of
// the main thread: the socket server's one-shot timers (a stalled client's
// write deadline). The work should only post to its owner's executor. The
// thread sleeps while nothing is due. Any method may be called from any
// thread. Destroying it drops pending work and ends the thread (as with
// SerialExecutor, also when that happens on the thread itself).
class TimerThread final : public Scheduler {
public:
    explicit TimerThread(std::string label);
    ~TimerThread() override;
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    void post(Task task) override;
    std::shared_ptr<Timer> after(double seconds, Task task) override;
    Date now() const override;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace orb

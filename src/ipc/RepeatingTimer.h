#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orb {

// Calls `handler` on a background thread of its own, first `interval` after
// construction and then every `interval`, on a fixed schedule (a late call
// does not shift the ones after it). The handler should only post work.
class RepeatingTimer {
public:
    RepeatingTimer(std::string label, double intervalSeconds, std::function<void()> handler);
    ~RepeatingTimer();  // cancels
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // No call starts after this returns (unless made from the handler itself).
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace orb

#pragma once
#include <chrono>
#include <functional>

namespace orb {

// The clock of blocking waits: a thread that sleeps between checks, and a
// thread that waits for it with a deadline. Tests put both on virtual time.
// Every operation may be called from any thread.
class WaitClock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~WaitClock() = default;

    // Time since this clock's own origin; only differences mean anything.
    virtual Duration now() const = 0;
    virtual void sleepFor(Duration duration) = 0;
    // Blocks until ready() holds or now() reaches deadline; answers whether ready()
    // held. ready() is evaluated under the clock's lock, so it must take no lock
    // that a caller of notify() may hold.
    virtual bool waitUntil(Duration deadline, const std::function<bool()>& ready) = 0;
    // Called by whoever made a waiter's ready() true, after doing so.
    virtual void notify() = 0;

    // std::chrono::steady_clock and real sleeps; one instance for the process.
    static WaitClock& steady();
};

}  // namespace orb

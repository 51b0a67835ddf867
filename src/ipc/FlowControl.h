#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/Scheduler.h"

namespace orb {

// Two marks for one quantity: it is over once it is above `high`, and it is
// under again only once it is down to `low`.
struct FlowMarks {
    std::size_t high = 0;
    std::size_t low = 0;

    // Whether the quantity is over at `value`, given whether it was before.
    constexpr bool over(bool wasOver, std::size_t value) const { return value > (wasOver ? low : high); }
};

// The socket server's rule for how fast it takes input and how long output
// may wait, in one place. Every line can bring every client output, so:
//
// - backlog: a client's output that the server holds and its socket has not
//   taken yet. Above the high mark, the server is backed up until every
//   backlog is down to the low mark.
// - hold: the owner's own reason to pause (it lags behind the lines).
// - pause: backed up or held; no more lines are handed on from any client.
// - wait: a client's line waits behind the pause. Once a line has waited for
//   the wait bound while the server is backed up, every other client whose
//   backlog is over the low mark is removed: a slow client holds up only its
//   own input for long. A client alone, or one whose own backlog causes the
//   pause, is never removed for it.
// - stall: a client with a backlog that takes nothing out of its socket for
//   the stall time-out is removed. Taking out is seen as the socket's unread
//   count falling (looked at three times per time-out) or the socket taking
//   more of the backlog; the third look in a row that sees neither removes it.
// - bound: the backlogs of all clients together; over it, the owner removes
//   the client with the largest.
//
// Single-threaded: every call, and every timer's work, runs on the owner's
// one thread: `timers` runs the timers, and `post` (if given) carries their
// work to that thread. Removals and the end of the pause are told through
// the hooks, from timer work or at once.
class FlowControl {
public:
    using Client = int;
    enum class Removal { stalled, heldOthersUp };

    struct Limits {
        FlowMarks backlog{4 * 1024 * 1024, 2 * 1024 * 1024};
        std::size_t bound = 32 * 1024 * 1024;
        double waitBound = 5.0;     // seconds
        double stallTimeout = 3.0;  // seconds
    };
    struct Hooks {
        // The bytes the client's socket holds that its peer has not read yet.
        std::function<std::size_t(Client)> socketUnread = {};
        // The client is to be removed (timer work only).
        std::function<void(Client, Removal, std::size_t backlog)> remove = {};
        // The pause has ended: the waiting lines may go on.
        std::function<void()> resumed = {};
    };

    using Post = std::function<void(std::function<void()>)>;

    FlowControl(std::shared_ptr<Scheduler> timers, Limits limits, Hooks hooks, Post post = {});
    ~FlowControl();
    FlowControl(const FlowControl&) = delete;
    FlowControl& operator=(const FlowControl&) = delete;

    // The client's backlog is now `bytes` (0: none).
    void setBacklog(Client client, std::size_t bytes);
    // The client's socket took part of its backlog: its stall time-out starts again.
    void outputTaken(Client client);
    // A line of the client waits behind the pause (again: no change).
    void inputWaits(Client client);
    // The client's lines go on, or are dropped.
    void inputGoesOn(Client client);
    // The owner's holds: +1 or -1; only the sum counts.
    void hold(int change);
    void clientGone(Client client);

    bool isPaused() const { return backedUp_ || holds_ > 0; }
    bool isBackedUp() const { return backedUp_; }
    std::size_t backlog(Client client) const;
    std::size_t totalBacklog() const { return total_; }
    // While all backlogs together are over the bound: the client with the largest.
    std::optional<Client> clientOverBound() const;
    const Limits& limits() const { return limits_; }

private:
    static constexpr int kStallSamples = 3;
    class Repeating;
    struct Flow {
        std::size_t backlog = 0;
        // The stall: which round of samples is current, the socket's unread
        // bytes at the last look, and the looks since one saw the peer take any.
        std::uint64_t stallRound = 0;
        std::size_t unread = 0;
        int quietSamples = 0;
        std::shared_ptr<Timer> sampler;
        // The wait: which arming is current (0: not waiting).
        std::uint64_t waitRound = 0;
        std::shared_ptr<Timer> waitTimer;
    };

    std::function<void()> onOwnersThread(std::function<void()> work) const;
    void startStallRound(Client client, Flow& flow);
    static void endStallRound(Flow& flow);
    void sampleStall(Client client, std::uint64_t round);
    void armWait(Client client, Flow& flow);
    static void endWait(Flow& flow);
    void waitBoundReached(Client client, std::uint64_t round);
    void recomputeBackedUp();
    void forgetIfIdle(Client client);
    void tellIfResumed(bool wasPaused);

    std::shared_ptr<Scheduler> timers_;
    const Limits limits_;
    const Hooks hooks_;
    const Post post_;
    std::map<Client, Flow> flows_;  // clients with a backlog or a wait
    std::size_t total_ = 0;
    bool backedUp_ = false;
    int holds_ = 0;
    std::uint64_t rounds_ = 0;  // numbered across clients: a late timer never matches a newer round
};

}  // namespace orb

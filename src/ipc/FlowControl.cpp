/*
 * Keeps a Flow record per client, which setBacklog and inputWaits create and forgetIfIdle erases
 * once it has neither backlog nor wait; the pause is the backed-up flag or a positive hold sum. A
 * backlog rising from zero starts a Repeating sampler, and a waiting line arms a one-shot wait
 * timer. Each is tagged with a number from rounds_, so work from an ended round returns at once.
 * Timer work reaches sampleStall or waitBoundReached through onOwnersThread and reports removals
 * through the hooks. Calls that can end the pause note isPaused first, and tellIfResumed compares
 * afterwards.
 */
#include "ipc/FlowControl.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "log/Log.h"

namespace orb {

// Every `seconds` from the last due time, armed again by its own timer's
// work, wherever that runs: the rhythm does not depend on when the owner's
// thread gets to a sample.
class FlowControl::Repeating final : public Timer, public std::enable_shared_from_this<Repeating> {
public:
    Repeating(std::shared_ptr<Scheduler> timers, double seconds, std::function<void()> tick)
        : timers_(std::move(timers)), seconds_(seconds), tick_(std::move(tick)) {}
    void start() { arm(); }
    void invalidate() override {
        std::lock_guard lock(mutex_);
        valid_ = false;
        if (current_) current_->invalidate();
    }
    bool isValid() const override {
        std::lock_guard lock(mutex_);
        return valid_;
    }

private:
    // The lock keeps invalidate from slipping between the validity check and storing current_;
    // otherwise a timer armed after invalidate would never be cancelled.
    void arm() {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        current_ = timers_->after(seconds_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->fire();
        });
    }
    // Arms the next due time before tick runs, so the rhythm counts from this due time; a tick
    // that invalidates the sampler also cancels the timer just armed.
    void fire() {
        if (!isValid()) return;
        arm();
        tick_();
    }

    const std::shared_ptr<Scheduler> timers_;
    const double seconds_;
    const std::function<void()> tick_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    std::shared_ptr<Timer> current_;
};

FlowControl::FlowControl(std::shared_ptr<Scheduler> timers, Limits limits, Hooks hooks, Post post)
    : timers_(std::move(timers)), limits_(limits), hooks_(std::move(hooks)), post_(std::move(post)) {}

// With a post function, every firing posts its own copy of work to the owner's thread; without
// one, work runs wherever the timer runs it.
std::function<void()> FlowControl::onOwnersThread(std::function<void()> work) const {
    if (!post_) return work;
    return [post = post_, work = std::move(work)] { post(work); };
}

FlowControl::~FlowControl() {
    for (auto& [client, flow] : flows_) {
        endStallRound(flow);
        endWait(flow);
    }
}

std::size_t FlowControl::backlog(Client client) const {
    auto it = flows_.find(client);
    return it == flows_.end() ? 0 : it->second.backlog;
}

void FlowControl::setBacklog(Client client, std::size_t bytes) {
    // A zero for a client with no record adds none; otherwise total_ moves by the difference, e.g.
    // 3 MB set to 5 MB adds 2 MB.
    if (bytes == 0 && !flows_.contains(client)) return;
    const bool wasPaused = isPaused();
    Flow& flow = flows_[client];
    const std::size_t before = flow.backlog;
    total_ = total_ - before + bytes;
    flow.backlog = bytes;
    if (bytes == 0) endStallRound(flow);
    else if (before == 0) startStallRound(client, flow);

    // Crossing the high mark re-arms every current wait, so a line that had waited through a hold
    // gets a full bound behind the backlog.
    if (!backedUp_ && limits_.backlog.over(false, bytes)) {
        backedUp_ = true;
        Log::ipc().debug("Reading paused: client %{public}d has %{public}ld bytes of unsent output", client,
                         static_cast<long>(bytes));
        // The wait behind a backed-up client starts now for lines that waited for a hold.
        for (auto& [waiter, waiting] : flows_)
            if (waiting.waitRound != 0) armWait(waiter, waiting);
    } else if (backedUp_ && before > limits_.backlog.low && bytes <= limits_.backlog.low) {
        // Only a drop from above the low mark to at or below it can end backing up, and only if no
        // other backlog is still over.
        recomputeBackedUp();
    }
    forgetIfIdle(client);
    tellIfResumed(wasPaused);
}

void FlowControl::outputTaken(Client client) {
    auto it = flows_.find(client);
    if (it == flows_.end() || it->second.backlog == 0) return;
    // The next look comes less than a sample's time after this: it does not count as quiet.
    it->second.quietSamples = -1;
    it->second.unread = hooks_.socketUnread ? hooks_.socketUnread(client) : 0;
}

void FlowControl::inputWaits(Client client) {
    Flow& flow = flows_[client];
    // An existing wait keeps its timer, so repeated calls do not push the bound back.
    if (flow.waitRound == 0) armWait(client, flow);
}

void FlowControl::inputGoesOn(Client client) {
    auto it = flows_.find(client);
    if (it == flows_.end()) return;
    endWait(it->second);
    forgetIfIdle(client);
}

// holds_ may go below zero when a release comes first; only holds_ > 0 pauses.
void FlowControl::hold(int change) {
    const bool wasPaused = isPaused();
    holds_ += change;
    tellIfResumed(wasPaused);
}

void FlowControl::clientGone(Client client) {
    auto it = flows_.find(client);
    if (it == flows_.end()) return;
    const bool wasPaused = isPaused();
    endStallRound(it->second);
    endWait(it->second);
    const std::size_t backlog = it->second.backlog;
    total_ -= backlog;
    flows_.erase(it);
    // Rechecked only when this client's backlog could have been one keeping the server backed up.
    if (backedUp_ && backlog > limits_.backlog.low) recomputeBackedUp();
    tellIfResumed(wasPaused);
}

std::optional<FlowControl::Client> FlowControl::clientOverBound() const {
    // When the total is over the bound, some backlog is nonzero, so a client is always found; ties
    // go to the lowest number in map order.
    if (total_ <= limits_.bound) return std::nullopt;
    std::optional<Client> largest;
    std::size_t most = 0;
    for (const auto& [client, flow] : flows_) {
        if (flow.backlog > most) {
            most = flow.backlog;
            largest = client;
        }
    }
    return largest;
}

// --- stall ---------------------------------------------------------------------

void FlowControl::startStallRound(Client client, Flow& flow) {
    endStallRound(flow);
    const std::uint64_t round = ++rounds_;
    flow.stallRound = round;
    flow.quietSamples = 0;
    flow.unread = hooks_.socketUnread ? hooks_.socketUnread(client) : 0;
    // With a 3.0 s time-out, a look every 1.0 s; the third quiet look in a row removes the client.
    auto sampler = std::make_shared<Repeating>(timers_, limits_.stallTimeout / kStallSamples,
                                               onOwnersThread([this, client, round] { sampleStall(client, round); }));
    sampler->start();
    flow.sampler = std::move(sampler);
}

void FlowControl::endStallRound(Flow& flow) {
    flow.stallRound = 0;
    if (flow.sampler) flow.sampler->invalidate();
    flow.sampler.reset();
}

void FlowControl::sampleStall(Client client, std::uint64_t round) {
    auto it = flows_.find(client);
    if (it == flows_.end() || it->second.stallRound != round) return;
    Flow& flow = it->second;
    // Without the hook, the stored count is reused, so taken stays false and only outputTaken
    // restarts the count.
    const std::size_t unread = hooks_.socketUnread ? hooks_.socketUnread(client) : flow.unread;
    const bool taken = unread < flow.unread;
    flow.unread = unread;
    if (taken) {
        flow.quietSamples = 0;  // the peer took some out: the time-out starts again
        return;
    }
    if (++flow.quietSamples < kStallSamples) return;
    // The round ends before the hook is called, so the hook may erase this client.
    endStallRound(flow);
    if (hooks_.remove) hooks_.remove(client, Removal::stalled, flow.backlog);
}

// --- wait ----------------------------------------------------------------------

void FlowControl::armWait(Client client, Flow& flow) {
    endWait(flow);
    // The same counter as stall rounds, so a late timer of either kind never matches.
    const std::uint64_t round = ++rounds_;
    flow.waitRound = round;
    flow.waitTimer =
        timers_->after(limits_.waitBound, onOwnersThread([this, client, round] { waitBoundReached(client, round); }));
}

void FlowControl::endWait(Flow& flow) {
    flow.waitRound = 0;
    if (flow.waitTimer) flow.waitTimer->invalidate();
    flow.waitTimer.reset();
}

void FlowControl::waitBoundReached(Client waiter, std::uint64_t round) {
    auto it = flows_.find(waiter);
    if (it == flows_.end() || it->second.waitRound != round) return;
    endWait(it->second);
    if (backedUp_) {
        // Collected before any removal, since the hook may erase entries of flows_; the waiter
        // itself is never among them.
        std::vector<std::pair<Client, std::size_t>> blockers;
        for (const auto& [client, flow] : flows_)
            if (client != waiter && flow.backlog > limits_.backlog.low) blockers.emplace_back(client, flow.backlog);
        for (const auto& [client, backlog] : blockers)
            if (hooks_.remove) hooks_.remove(client, Removal::heldOthersUp, backlog);
    }
    // Still waiting (held, or behind its own backlog): looked at again after another bound.
    auto again = flows_.find(waiter);
    // Looked up again: the removals may have erased the waiter.
    if (again == flows_.end()) return;
    if (isPaused()) armWait(waiter, again->second);
    else forgetIfIdle(waiter);
}

// --- the pause -----------------------------------------------------------------

void FlowControl::recomputeBackedUp() {
    std::size_t largest = 0;
    for (const auto& [client, flow] : flows_) largest = std::max(largest, flow.backlog);
    // Compares with wasOver true, so backing up ends only when the largest backlog is at or below
    // the low mark (2 MB by default).
    if (limits_.backlog.over(true, largest)) return;
    backedUp_ = false;
    Log::ipc().debug("Unsent output down to %{public}ld bytes", static_cast<long>(largest));
}

void FlowControl::forgetIfIdle(Client client) {
    auto it = flows_.find(client);
    if (it != flows_.end() && it->second.backlog == 0 && it->second.waitRound == 0) flows_.erase(it);
}

void FlowControl::tellIfResumed(bool wasPaused) {
    // Tells only of a change from paused to not paused.
    if (wasPaused && !isPaused() && hooks_.resumed) hooks_.resumed();
}

}  // namespace orb

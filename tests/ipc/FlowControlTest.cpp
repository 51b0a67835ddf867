// The socket server's flow rule on virtual time: the marks, the pause, the
// wait bound, the stall and the bound on all backlogs together.
#include "ipc/FlowControl.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/CapturingLogSink.h"
#include "support/ManualScheduler.h"

namespace orb {
namespace {

// Sizes in the tables are written in MiB so that each mark sits right at a boundary, e.g. 4 * MiB
// + 1.
constexpr std::size_t MiB = 1024 * 1024;
// Client numbers used as map keys and as the numbers the hooks report; their values do not matter.
constexpr int A = 10, B = 11, C = 12;
using Removal = FlowControl::Removal;

// A hysteresis rule: going over takes a value above the high mark (100), and going back under
// takes a value at or below the low mark (40). In between, the previous state holds, so 41 is over
// when it was over before and not over when it was not.
TEST(FlowMarks, OverAboveTheHighMarkUnderAgainOnlyAtTheLowMark) {
    constexpr FlowMarks marks{100, 40};
    struct Case {
        bool wasOver;
        std::size_t value;
        bool over;
    };
    const Case cases[] = {
        {false, 0, false},  {false, 100, false}, {false, 101, true}, {true, 101, true},
        {true, 41, true},   {true, 40, false},   {true, 0, false},   {false, 41, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(marks.over(c.wasOver, c.value), c.over) << c.wasOver << " " << c.value;
}

// A flow rule on a virtual clock, whose removals are carried out at once.
class FlowControlTest : public ::testing::Test {
protected:
    // One call of the remove hook, stamped with the virtual time it came at; the defaulted == lets
    // whole vectors of them be compared.
    struct Removed {
        int client;
        Removal removal;
        double at;
        bool operator==(const Removed&) const = default;
    };

    // The hooks read unread counts from the map (operator[] gives 0 for a client never set),
    // record each removal and at once report the client gone, as the server would, and count
    // resumes.
    FlowControlTest()
        : flow(timers, FlowControl::Limits{},
               FlowControl::Hooks{
                   .socketUnread = [this](int client) { return unread[client]; },
                   .remove =
                       [this](int client, Removal removal, std::size_t) {
                           removed.push_back({client, removal, timers->elapsed()});
                           // Reporting the client gone inside the hook drops its backlog and
                           // timers before flow goes on, so later checks see it removed.
                           flow.clientGone(client);
                       },
                   .resumed = [this] { ++resumes; },
               }) {}

    // Keeps the pause's debug lines out of the shared log for as long as the fixture lives.
    ScopedLogCapture capture;  // the pause's debug lines
    // Declared before `flow`, so the scheduler exists when flow is built from it; members are
    // built in the order they are declared.
    std::shared_ptr<ManualScheduler> timers = std::make_shared<ManualScheduler>();
    std::map<int, std::size_t> unread;  // what each client's socket holds unread
    std::vector<Removed> removed;
    int resumes = 0;
    FlowControl flow;
};

// One step of a table: at a time, a change, then what must hold.
struct Step {
    // Virtual time, in seconds, at which the step happens.
    double at;
    // backlog sets a client's queued bytes, hold adds or releases a hold, gone removes a client,
    // waits and goesOn start and end a client's input wait, taken reports output taken from the
    // socket, unread sets the socket's unread count, and none only moves time.
    enum Kind { backlog, hold, gone, waits, goesOn, taken, unread, none } kind;
    int client = 0;
    std::size_t value = 0;
};

// Time advances first, so every timer due before step.at fires before the change is made.
void apply(FlowControl& flow, ManualScheduler& timers, std::map<int, std::size_t>& unread, const Step& step) {
    timers.advanceTo(step.at);
    switch (step.kind) {
        case Step::backlog: flow.setBacklog(step.client, step.value); break;
        // Any value other than 1 is a release (-1), so `{.., hold, 0, 0}` undoes one hold.
        case Step::hold: flow.hold(static_cast<int>(step.value) == 1 ? +1 : -1); break;
        case Step::gone: flow.clientGone(step.client); break;
        case Step::waits: flow.inputWaits(step.client); break;
        case Step::goesOn: flow.inputGoesOn(step.client); break;
        case Step::taken: flow.outputTaken(step.client); break;
        // Only the map changes; flow sees the new count the next time it asks through
        // socketUnread.
        case Step::unread: unread[step.client] = step.value; break;
        case Step::none: break;
    }
}

// The default marks are 4 MiB and 2 MiB: 4 MiB + 1 pauses, 2 MiB + 1 keeps the pause and 2 MiB
// ends it. Any backlog still over the low mark, or any hold still counted, keeps the pause.
// resumed fires once for each end of a pause, so each case expects at most 1.
TEST_F(FlowControlTest, BacklogsAndHoldsPauseUntilEveryBacklogIsDownToTheLowMarkAndEveryHoldEnds) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> paused;  // after each step
        int resumes;
    };
    const Case cases[] = {
        {"one backlog over the high mark, down to the low one",
         {{0, Step::backlog, A, 4 * MiB}, {0, Step::backlog, A, 4 * MiB + 1}, {0, Step::backlog, A, 3 * MiB},
          {0, Step::backlog, A, 2 * MiB + 1}, {0, Step::backlog, A, 2 * MiB}, {0, Step::backlog, A, 3 * MiB}},
         {false, true, true, true, false, false},
         1},
        {"a second backlog over the low mark keeps the pause",
         {{0, Step::backlog, A, 5 * MiB}, {0, Step::backlog, B, 3 * MiB}, {0, Step::backlog, A, 0},
          {0, Step::backlog, B, 2 * MiB}},
         {true, true, true, false},
         1},
        {"a backed-up client gone",
         {{0, Step::backlog, A, 5 * MiB}, {0, Step::backlog, B, 1 * MiB}, {0, Step::gone, A}},
         {true, true, false},
         1},
        {"holds add up, and a backlog outlasts them",
         {{0, Step::hold, 0, 1}, {0, Step::hold, 0, 1}, {0, Step::backlog, A, 5 * MiB}, {0, Step::hold, 0, 0},
          {0, Step::hold, 0, 0}, {0, Step::backlog, A, 0}},
         {true, true, true, true, true, false},
         1},
        {"a release that overtakes its hold changes nothing",
         {{0, Step::hold, 0, 0}, {0, Step::hold, 0, 1}},
         {false, false},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scheduler and a new FlowControl for each case, so no pause or timer carries over
        // from the case before.
        timers = std::make_shared<ManualScheduler>();
        resumes = 0;
        // Only resumed is hooked; none of these cases uses the stall or the wait rule.
        FlowControl fresh(timers, FlowControl::Limits{}, FlowControl::Hooks{.resumed = [this] { ++resumes; }});
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            apply(fresh, *timers, unread, c.steps[i]);
            EXPECT_EQ(fresh.isPaused(), c.paused[i]) << "after step " << i;
        }
        EXPECT_EQ(resumes, c.resumes);
    }
}

// While the server is paused by backlogs, a line that waits 5 s removes every other client still
// over the low mark, with heldOthersUp. Examples: a wait starting at 1 removes A at 6.0; C at
// exactly 2 MiB is not over, so C's wait removes A and B at 5.0. A hold alone, or a wait behind
// the client's own backlog, removes no one, and a wait that ends in time starts over when the line
// waits again.
TEST_F(FlowControlTest, ALineThatWaitsFiveSecondsBehindAnotherClientsBacklogRemovesThatClient) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double until;
        std::vector<Removed> removed;
    };
    const Case cases[] = {
        {"another client's line waits behind a backed-up client",
         {{0, Step::backlog, A, 5 * MiB}, {1, Step::waits, B}, {5.999, Step::none}},
         6.0,
         {{A, Removal::heldOthersUp, 6.0}}},
        {"a client alone, waiting behind its own backlog, is never removed",
         {{0, Step::backlog, A, 5 * MiB}, {0, Step::waits, A}},
         600,
         {}},
        {"a host that causes the pause, with another client idle",
         {{0, Step::backlog, A, 5 * MiB}, {0, Step::backlog, B, 1 * MiB}, {0, Step::waits, A}},
         600,
         {}},
        {"a hold alone removes no one",
         {{0, Step::hold, 0, 1}, {0, Step::backlog, A, 3 * MiB}, {0, Step::waits, B}},
         600,
         {}},
        {"the wait behind a backlog starts when the server backs up",
         {{0, Step::hold, 0, 1}, {0, Step::waits, B}, {3, Step::backlog, A, 5 * MiB}},
         8.0,
         {{A, Removal::heldOthersUp, 8.0}}},
        {"every client over the low mark but the waiting one",
         {{0, Step::backlog, A, 5 * MiB}, {0, Step::backlog, B, 3 * MiB}, {0, Step::backlog, C, 2 * MiB},
          {0, Step::waits, C}},
         5.0,
         {{A, Removal::heldOthersUp, 5.0}, {B, Removal::heldOthersUp, 5.0}}},
        {"a backlog that drains in time",
         {{0, Step::backlog, A, 5 * MiB}, {0, Step::waits, B}, {4, Step::backlog, A, 2 * MiB},
          {4, Step::goesOn, B}},
         600,
         {}},
        {"a line that went on and waits anew waits from then",
         {{0, Step::backlog, A, 5 * MiB}, {0, Step::waits, B}, {4, Step::goesOn, B}, {4, Step::waits, B},
          {8.999, Step::none}},
         9.0,
         {{A, Removal::heldOthersUp, 9.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        timers = std::make_shared<ManualScheduler>();
        removed.clear();
        // Held in an optional so that the remove hook, built before the object exists, can refer
        // to it once emplace() has run.
        std::optional<FlowControl> fresh;
        // No stall comes into it.
        fresh.emplace(timers, FlowControl::Limits{.stallTimeout = 1e6},
                      FlowControl::Hooks{.remove = [&](int client, Removal removal, std::size_t) {
                          removed.push_back({client, removal, timers->elapsed()});
                          fresh->clientGone(client);
                      }});
        for (const auto& step : c.steps) {
            apply(*fresh, *timers, unread, step);
            // Step::none is a checkpoint just before the deadline: nobody may have been removed
            // yet.
            if (step.kind == Step::none) {
                EXPECT_TRUE(removed.empty()) << "at " << step.at;
            }
        }
        // Running on to `until` fires the deadline; removals are then compared, including their
        // times.
        timers->advanceTo(c.until);
        EXPECT_EQ(removed, c.removed);
    }
}

// A client with a backlog whose socket's unread count does not fall for 3 s is removed with
// stalled. The table's times fit looks on whole seconds: a fall or a take is noticed at the first
// look after it, and the 3 s run from that look. So a fall at 1.5 removes at 5.0, a take at 2 at
// 6.0, a take at 0.999 at 4.0 and one at 1.001 at 5.0. A count that grows is no reading, and a
// drained backlog ends the watch.
TEST_F(FlowControlTest, AClientThatTakesNothingOutOfItsSocketForTheStallTimeOutIsRemoved) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double quietUntil;  // nobody removed until then
        std::vector<Removed> removed;  // by a second later
    };
    const Case cases[] = {
        {"nothing taken", {{0, Step::unread, A, 200'000}, {0, Step::backlog, A, 1000}}, 2.999,
         {{A, Removal::stalled, 3.0}}},
        {"the unread count falls: the time-out starts again at the next look",
         {{0, Step::unread, A, 200'000}, {0, Step::backlog, A, 1000}, {1.5, Step::unread, A, 199'000}}, 4.999,
         {{A, Removal::stalled, 5.0}}},
        {"the socket takes more of the backlog: three whole seconds from then",
         {{0, Step::unread, A, 200'000}, {0, Step::backlog, A, 1000}, {2, Step::taken, A}}, 5.999,
         {{A, Removal::stalled, 6.0}}},
        {"taken just after a look",
         {{0, Step::unread, A, 200'000}, {0, Step::backlog, A, 1000}, {1.001, Step::taken, A}}, 4.999,
         {{A, Removal::stalled, 5.0}}},
        {"taken just before a look",
         {{0, Step::unread, A, 200'000}, {0, Step::backlog, A, 1000}, {0.999, Step::taken, A}}, 3.999,
         {{A, Removal::stalled, 4.0}}},
        {"a steady reader: a little taken out every second",
         {{0, Step::unread, A, 200'000}, {0, Step::backlog, A, 1000}, {0.5, Step::unread, A, 190'000},
          {1.5, Step::unread, A, 180'000}, {2.5, Step::unread, A, 170'000}, {3.5, Step::unread, A, 160'000},
          {4.5, Step::unread, A, 150'000}, {5.5, Step::unread, A, 140'000}},
         8.999, {{A, Removal::stalled, 9.0}}},
        {"a backlog that drains", {{0, Step::unread, A, 200'000}, {0, Step::backlog, A, 1000}, {2, Step::backlog, A, 0}},
         600, {}},
        {"an unread count that grows is no reading",
         {{0, Step::unread, A, 100'000}, {0, Step::backlog, A, 1000}, {1.5, Step::unread, A, 150'000}}, 2.999,
         {{A, Removal::stalled, 3.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        timers = std::make_shared<ManualScheduler>();
        removed.clear();
        // Cleared for each case, since unread values left by the case before would otherwise be
        // read back.
        unread.clear();
        std::optional<FlowControl> fresh;
        fresh.emplace(timers, FlowControl::Limits{},
                      FlowControl::Hooks{.socketUnread = [&](int client) { return unread[client]; },
                                         .remove = [&](int client, Removal removal, std::size_t) {
                                             removed.push_back({client, removal, timers->elapsed()});
                                             fresh->clientGone(client);
                                         }});
        for (const auto& step : c.steps) apply(*fresh, *timers, unread, step);
        timers->advanceTo(c.quietUntil);
        EXPECT_TRUE(removed.empty());
        // One second after the quiet time the expected removal must have come, and no other.
        timers->advanceTo(c.quietUntil + 1.0);
        EXPECT_EQ(removed, c.removed);
        // Nothing is left to wake up for.
        timers->advanceTo(c.quietUntil + 1000.0);
        EXPECT_EQ(removed, c.removed);
        // After a removal or a drained backlog no timer may be left scheduled for the client.
        EXPECT_EQ(timers->pendingCount(), 0u);
    }
}

// All backlogs together are bounded at 32 MiB. Past it, clientOverBound() names the largest
// client: 14 + 15 + 4 = 33 MiB names B, while 14 + 14 + 4 = 32 MiB is exactly the bound and names
// no one.
TEST_F(FlowControlTest, OverTheBoundOnAllBacklogsTheLargestIsNamed) {
    struct Case {
        std::map<int, std::size_t> backlogs;
        std::optional<int> over;
    };
    const Case cases[] = {
        {{{A, 32 * MiB}}, std::nullopt},
        {{{A, 32 * MiB + 1}}, A},
        {{{A, 14 * MiB}, {B, 14 * MiB}, {C, 4 * MiB}}, std::nullopt},
        {{{A, 14 * MiB}, {B, 15 * MiB}, {C, 4 * MiB}}, B},
    };
    for (const auto& c : cases) {
        // Uses the fixture's scheduler, which none of these cases advances.
        FlowControl fresh(timers, FlowControl::Limits{}, FlowControl::Hooks{});
        std::size_t total = 0;
        for (const auto& [client, bytes] : c.backlogs) {
            fresh.setBacklog(client, bytes);
            total += bytes;
        }
        EXPECT_EQ(fresh.totalBacklog(), total);
        EXPECT_EQ(fresh.clientOverBound(), c.over);
        // Each gone client takes its share out of the total, which must end at 0 with no one
        // named.
        for (const auto& [client, bytes] : c.backlogs) fresh.clientGone(client);
        EXPECT_EQ(fresh.totalBacklog(), 0u);
        EXPECT_EQ(fresh.clientOverBound(), std::nullopt);
    }
}

// A's backlog pauses and starts its stall watch, and B's wait starts the wait timer. When A goes,
// both timers must be cancelled and the pause must end (one resume). After that, 100 virtual
// seconds remove no one.
TEST_F(FlowControlTest, AClientGoneTakesItsTimersWithIt) {
    unread[A] = 1000;
    flow.setBacklog(A, 5 * MiB);
    flow.inputWaits(B);
    flow.clientGone(A);
    flow.inputGoesOn(B);
    EXPECT_EQ(timers->pendingCount(), 0u);
    EXPECT_FALSE(flow.isPaused());
    EXPECT_EQ(resumes, 1);
    timers->advance(100);
    EXPECT_TRUE(removed.empty());
}

}  // namespace
}  // namespace orb

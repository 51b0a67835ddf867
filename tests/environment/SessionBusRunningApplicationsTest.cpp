/*
 * Checks the environment logic against a real session bus and real child processes. Helper
 * processes register the bundle identifiers of other orbs, and the test process plays the new orb
 * through `SessionBusRunningApplications`. The results of `findRunningOrb` and
 * `terminateLowerPriorityOrbs` are checked through log lines, the children's wait statuses and the
 * virtual clock's seconds and deadlines. Further suites cover a missing bus, bus-name validation,
 * and `ProcessRunningApplication` with and without a process descriptor.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "environment/HelperProcess.h"
#include "environment/OrbEnvironment.h"
#include "environment/PrintOrbEnvironment.h"
#include "log/CapturingLogSink.h"
#include "platform/linux/ProcessRunningApplication.h"
#include "platform/linux/SessionBusRunningApplications.h"
#include "support/VirtualWaitClock.h"

namespace orb {
namespace {

using test::HelperProcess;
using test::VirtualWaitClock;
using Env = OrbEnvironment;

// True only when a status exists and it reports an end by that signal; none, a normal exit or
// another signal give false.
bool endedBy(std::optional<int> status, int signal) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

// Other orbs are child processes registered on the test's own session bus; the
// test process plays the new orb through a registry with the chosen identifier.
// The checks really sleep, so that the children have time to end, but the waits
// count only the nominal sleeps: a slow machine makes these tests slower, never red.
class SessionBusOrbs : public testing::Test {
protected:
    // Sleeps really happen, but `seconds()` and `deadlines()` advance by the nominal amounts, so
    // the expected values below stay exact.
    VirtualWaitClock clock{VirtualWaitClock::Sleeps::real};

    void SetUp() override {
        // These tests end orbs registered under the real identifiers, so they
        // run only on the private bus that scripts/test starts, never on a desktop's.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("ORB_TEST_PRIVATE_BUS"))
            GTEST_SKIP() << "needs the private session bus of scripts/test";
    }
    // Heap-held because `HelperProcess` cannot be copied. The constructor returns only after the
    // child printed "registered", so the name is already on the bus.
    static std::unique_ptr<HelperProcess> runOrb(Env environment, bool ignoreSigterm = false) {
        return std::make_unique<HelperProcess>(environment.bundleIdentifier(), ignoreSigterm);
    }
};

// The registry lists the own process under the name, and `findRunningOrb` skips it, so nothing is
// found.
TEST_F(SessionBusOrbs, OnlyTheOwnProcessRunningFindsNone) {
    SessionBusRunningApplications self(Env::production.bundleIdentifier());
    ASSERT_TRUE(self.registerOwnBundleIdentifier());
    const auto listed = self.runningApplications(Env::production.bundleIdentifier());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->processIdentifier(), self.ownProcessIdentifier());
    EXPECT_EQ(Env::findRunningOrb(self), std::nullopt);
}

TEST_F(SessionBusOrbs, AnotherProcessOfTheOwnBuildIsFoundAsCurrent) {
    SessionBusRunningApplications self(Env::dev.bundleIdentifier());
    ASSERT_TRUE(self.registerOwnBundleIdentifier());
    // The helper asks for the name after `self`, which sets the expected listing order below.
    auto other = runOrb(Env::dev);
    // Both hold the name, in the order they asked for it.
    const auto listed = self.runningApplications(Env::dev.bundleIdentifier());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->processIdentifier(), self.ownProcessIdentifier());
    EXPECT_EQ(listed[1]->processIdentifier(), other->pid());
    EXPECT_EQ(Env::findRunningOrb(self), Env::current(self));
    EXPECT_EQ(Env::current(self), Env::dev);
}

// `self` never registers here; of the two running orbs, the higher one, beta, is reported.
TEST_F(SessionBusOrbs, DevAndBetaRunningGiveBeta) {
    SessionBusRunningApplications self(Env::production.bundleIdentifier());
    auto dev = runOrb(Env::dev);
    auto beta = runOrb(Env::beta);
    EXPECT_EQ(Env::findRunningOrb(self), Env::beta);
}

TEST_F(SessionBusOrbs, ProductionEndsTheLocalThenTheDevOrb) {
    ScopedLogCapture capture;
    SessionBusRunningApplications self(Env::production.bundleIdentifier());
    ASSERT_TRUE(self.registerOwnBundleIdentifier());
    auto dev = runOrb(Env::dev);
    auto local = runOrb(Env::local);

    // Production outranks both, and they are asked in ascending order: local first, even though
    // dev started first.
    EXPECT_EQ(Env::terminateLowerPriorityOrbs(self, clock),
              (std::vector<Env>{Env::local, Env::dev}));
    // No error line: an ended child that is not yet reaped already counts as gone.
    EXPECT_EQ(capture->messages("app"),
              (std::vector<std::string>{terminatingLine(Env::local, local->pid()),
                                        terminatingLine(Env::dev, dev->pid())}));
    // `reapIfEnded` finds a status because termination waited until each child had ended;
    // SIGTERM's default action ended them.
    EXPECT_TRUE(endedBy(local->reapIfEnded(), SIGTERM));
    EXPECT_TRUE(endedBy(dev->reapIfEnded(), SIGTERM));
    EXPECT_EQ(Env::findRunningOrb(self), std::nullopt);
}

TEST_F(SessionBusOrbs, TwoOrbsOfOneEnvironmentAreEndedOneAfterTheOther) {
    ScopedLogCapture capture;
    SessionBusRunningApplications self(Env::dev.bundleIdentifier());
    auto first = runOrb(Env::local);
    auto second = runOrb(Env::local);

    // Two processes holding the same name are both returned and ended, each in turn.
    EXPECT_EQ(Env::terminateLowerPriorityOrbs(self, clock),
              (std::vector<Env>{Env::local, Env::local}));
    EXPECT_EQ(capture->messages("app"),
              (std::vector<std::string>{terminatingLine(Env::local, first->pid()),
                                        terminatingLine(Env::local, second->pid())}));
    EXPECT_TRUE(endedBy(first->reapIfEnded(), SIGTERM));
    EXPECT_TRUE(endedBy(second->reapIfEnded(), SIGTERM));
}

// The helper ignores SIGTERM, so the polite request fails and SIGKILL follows after the checks.
TEST_F(SessionBusOrbs, AnOrbIgnoringThePoliteRequestIsForced) {
    ScopedLogCapture capture;
    SessionBusRunningApplications self(Env::beta.bundleIdentifier());
    auto stubborn = runOrb(Env::local, /*ignoreSigterm=*/true);

    EXPECT_EQ(Env::terminateLowerPriorityOrbs(self, clock), std::vector<Env>{Env::local});
    const auto records = capture->records("app");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[0].message, terminatingLine(Env::local, stubborn->pid()));
    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(records[1].message, "Graceful termination failed, force terminating local");
    // `reap` blocks, so the status is known even if the kill is still being delivered.
    EXPECT_TRUE(endedBy(stubborn->reap(), SIGKILL));
    // Twenty checks and the sleep after the force: within the 3 s however slow the machine.
    EXPECT_EQ(clock.seconds(), 2.1);
    EXPECT_EQ(clock.deadlines(), std::vector<double>{3.0});
}

// Nothing is lower than local, so no lookup, log line or sleep happens, and both children still
// run.
TEST_F(SessionBusOrbs, ALocalOrbLeavesEveryOtherOrbRunning) {
    ScopedLogCapture capture;
    SessionBusRunningApplications self(Env::local.bundleIdentifier());
    auto local = runOrb(Env::local);
    auto dev = runOrb(Env::dev);

    EXPECT_TRUE(Env::terminateLowerPriorityOrbs(self, clock).empty());
    EXPECT_TRUE(capture->records("app").empty());
    EXPECT_EQ(clock.seconds(), 0.0);
    EXPECT_EQ(local->reapIfEnded(), std::nullopt);
    EXPECT_EQ(dev->reapIfEnded(), std::nullopt);
}

// Sets or clears environment variables for its lifetime.
class ScopedEnvironment {
public:
    // The old value is saved before it changes; a null value unsets the variable.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        // Restoring in reverse lets a name set twice end with its earliest saved value: setting X
        // to a, then b, saves the original and a, and restores a, then the original.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A null member means the variable is unset for the test.
struct MissingBus {
    const char* address;        // DBUS_SESSION_BUS_ADDRESS, or none
    const char* runtimeDirectory;  // XDG_RUNTIME_DIR, or none
};

class WithoutSessionBus : public testing::TestWithParam<MissingBus> {};

// The variables are changed before the registry is created. The error line must appear exactly
// once across registering, finding and terminating.
TEST_P(WithoutSessionBus, FindsNothingAndSaysWhyOnce) {
    ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", GetParam().address);
    environment.set("XDG_RUNTIME_DIR", GetParam().runtimeDirectory);
    ScopedLogCapture capture;

    VirtualWaitClock clock;
    SessionBusRunningApplications self(Env::production.bundleIdentifier());
    EXPECT_FALSE(self.registerOwnBundleIdentifier());
    EXPECT_EQ(Env::findRunningOrb(self), std::nullopt);
    EXPECT_TRUE(Env::terminateLowerPriorityOrbs(self, clock).empty());
    EXPECT_EQ(clock.seconds(), 0.0);
    // The own pid is known even without a bus.
    EXPECT_EQ(self.ownProcessIdentifier(), ::getpid());

    const auto records = capture->records("app");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    // `rfind` at position 0 tests for a prefix; the rest of the message varies.
    EXPECT_EQ(records[0].message.rfind("No session bus, running orbs cannot be found: ", 0), 0u)
        << records[0].message;
}

// Cases: an address to a path that does not exist, no address with a runtime directory that does
// not exist, and neither variable.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutSessionBus,
    testing::Values(MissingBus{"unix:path=/nonexistent/orb-test/bus", nullptr},
                    MissingBus{nullptr, "/nonexistent/orb-test"}, MissingBus{nullptr, nullptr}));

TEST(SessionBusRegistration, AnIdentifierThatIsNoBusNameIsRefusedWithALogLine) {
    ScopedLogCapture capture;
    // An element beginning with a digit makes the name invalid, so it is refused before any bus
    // call. Lookups under that name also give nothing.
    SessionBusRunningApplications self("com.3tarvel.orb");
    EXPECT_FALSE(self.registerOwnBundleIdentifier());
    EXPECT_TRUE(capture->contains(
        "app", LogLevel::error,
        "Bundle identifier is not a valid bus name, not registered: com.3tarvel.orb"));
    EXPECT_TRUE(self.runningApplications("com.3tarvel.orb").empty());
}

TEST(SessionBusRegistration, ValidBusNames) {
    // 2 + 253 = 255 characters, the D-Bus maximum; the case with one more character, 256, must
    // fail.
    const std::string longest = "a." + std::string(253, 'b');
    const std::pair<std::string, bool> cases[] = {
        {"com.tarvel.orb", true},
        {"com.tarvel.orb.local", true},
        {"com.tarvel.orb.staging", true},
        {"a.b", true},
        {"_a.b-2.C_3", true},
        {longest, true},
        {longest + "b", false},
        {"", false},
        {"com", false},
        {".com.tarvel", false},
        {"com..tarvel", false},
        {"com.tarvel.", false},
        {"com.3tarvel.orb", false},
        {"com.tarvel.orb.1", false},
        {"com.tar vel", false},
        {"com.tarvel.orb/x", false},
        {":1.42", false},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(SessionBusRunningApplications::isValidBusName(name), valid) << name;
}

// Both ways of knowing a process: its descriptor, and the bare id.
class ProcessApplication : public testing::TestWithParam<bool> {};

// The parameter chooses whether the application holds a process descriptor or only the pid.
TEST_P(ProcessApplication, IsTerminatedOnceEndedEvenBeforeItIsReaped) {
    HelperProcess process(std::nullopt);
    ProcessRunningApplication app(process.pid(), GetParam());
    EXPECT_EQ(app.hasProcessDescriptor(), GetParam());
    EXPECT_EQ(app.processIdentifier(), process.pid());
    EXPECT_FALSE(app.isTerminated());

    app.terminate();
    // `terminate` sends SIGTERM, and the child is left unreaped, so the next check sees a zombie.
    EXPECT_EQ(process.waitUntilExitedUnreaped(), SIGTERM);
    EXPECT_TRUE(app.isTerminated());  // a zombie
    process.reap();
    EXPECT_TRUE(app.isTerminated());
}

TEST_P(ProcessApplication, ForceTerminateKills) {
    HelperProcess process(std::nullopt);
    ProcessRunningApplication app(process.pid(), GetParam());
    app.forceTerminate();
    EXPECT_EQ(process.waitUntilExitedUnreaped(), SIGKILL);
    EXPECT_TRUE(app.isTerminated());
}

// The pid is reaped before the application is built, yet it still reports the process as
// terminated.
TEST_P(ProcessApplication, AProcessGoneBeforeItIsFoundIsTerminated) {
    HelperProcess process(std::nullopt);
    ::kill(process.pid(), SIGKILL);
    process.reap();
    ProcessRunningApplication app(process.pid(), GetParam());
    EXPECT_TRUE(app.isTerminated());
}

// Names the two instances Descriptor and Identifier after the bool.
INSTANTIATE_TEST_SUITE_P(Ways, ProcessApplication, testing::Bool(),
                         [](const auto& info) { return info.param ? "Descriptor" : "Identifier"; });

}  // namespace
}  // namespace orb

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <unordered_set>

#include "environment/FakeRunningApplications.h"
#include "environment/OrbEnvironment.h"
#include "environment/PrintOrbEnvironment.h"
#include "log/CapturingLogSink.h"
#include "orb/BuildSettings.h"
#include "support/VirtualWaitClock.h"

namespace orb {
namespace {

using test::FakeRunningApplications;
using test::VirtualWaitClock;
using namespace std::chrono_literals;
using Env = OrbEnvironment;

const std::string kProduction(build::kProductionBundleIdentifier);

struct CaseRow {
    OrbEnvironment environment;
    int rawValue;
    const char* name;
    std::string bundleIdentifier;
};

const std::vector<CaseRow>& caseTable() {
    static const std::vector<CaseRow> rows{
        {Env::local, 1, "local", kProduction + ".local"},
        {Env::dev, 2, "dev", kProduction + ".dev"},
        {Env::staging, 3, "staging", kProduction + ".staging"},
        {Env::beta, 4, "beta", kProduction + ".beta"},
        {Env::production, 5, "production", kProduction},
    };
    return rows;
}

TEST(OrbEnvironmentCases, RawValuesNamesAndIdentifiersInAscendingOrder) {
    const auto all = Env::allCases();
    ASSERT_EQ(all.size(), caseTable().size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const CaseRow& row = caseTable()[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(all[i], row.environment);
        EXPECT_EQ(row.environment.rawValue(), row.rawValue);
        EXPECT_EQ(row.environment.name(), row.name);
        EXPECT_EQ(row.environment.bundleIdentifier(), row.bundleIdentifier);
        EXPECT_EQ(Env::fromRawValue(row.rawValue), row.environment);
        EXPECT_EQ(Env::fromBundleIdentifier(row.bundleIdentifier), row.environment);
    }
}

TEST(OrbEnvironmentCases, OtherRawValuesGiveNone) {
    for (int raw : {0, 6, -1, 100, INT_MIN, INT_MAX})
        EXPECT_EQ(Env::fromRawValue(raw), std::nullopt) << raw;
}

TEST(OrbEnvironmentOrder, ComparesByPriorityAndHashesByCase) {
    const auto all = Env::allCases();
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = 0; j < all.size(); ++j) {
            SCOPED_TRACE(std::string(all[i].name()) + " vs " + std::string(all[j].name()));
            EXPECT_EQ(all[i] < all[j], i < j);
            EXPECT_EQ(all[i] <= all[j], i <= j);
            EXPECT_EQ(all[i] > all[j], i > j);
            EXPECT_EQ(all[i] >= all[j], i >= j);
            EXPECT_EQ(all[i] == all[j], i == j);
            EXPECT_EQ(all[i].canTerminate(all[j]), i > j);
        }
    }
    std::unordered_set<Env> set(all.begin(), all.end());
    set.insert(Env::dev);
    EXPECT_EQ(set.size(), 5u);
    EXPECT_EQ(std::hash<Env>{}(Env::beta), std::hash<Env>{}(Env(Env::Case::beta)));
}

TEST(OrbEnvironmentOrder, TerminableEnvironmentsAreTheLowerOnesAscending) {
    using List = std::vector<Env>;
    EXPECT_EQ(Env::local.terminableEnvironments(), List{});
    EXPECT_EQ(Env::dev.terminableEnvironments(), (List{Env::local}));
    EXPECT_EQ(Env::staging.terminableEnvironments(), (List{Env::local, Env::dev}));
    EXPECT_EQ(Env::beta.terminableEnvironments(), (List{Env::local, Env::dev, Env::staging}));
    EXPECT_EQ(Env::production.terminableEnvironments(),
              (List{Env::local, Env::dev, Env::staging, Env::beta}));
}

struct IdentifierRow {
    std::optional<std::string> identifier;
    OrbEnvironment expected;
};

class FromBundleIdentifier : public testing::TestWithParam<IdentifierRow> {};

TEST_P(FromBundleIdentifier, NamesTheEnvironmentOfTheLastPiece) {
    const auto& row = GetParam();
    const auto id =
        row.identifier ? std::optional<std::string_view>(*row.identifier) : std::nullopt;
    EXPECT_EQ(Env::fromBundleIdentifier(id), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromBundleIdentifier,
    testing::Values(IdentifierRow{std::nullopt, Env::production},
                    IdentifierRow{"", Env::production},
                    IdentifierRow{".", Env::production},
                    IdentifierRow{"...", Env::production},
                    IdentifierRow{"local", Env::local},
                    IdentifierRow{"com.tarvel.orb.Local", Env::production},
                    IdentifierRow{"com.tarvel.orb.localhost", Env::production},
                    IdentifierRow{"com.tarvel.orb.local.", Env::local},
                    IdentifierRow{"com.tarvel.orb.dev..", Env::dev},
                    IdentifierRow{".staging", Env::staging},
                    IdentifierRow{"com.tarvel.local.orb", Env::production},
                    IdentifierRow{"com.other.beta", Env::beta},
                    IdentifierRow{"com.tarvel.orb.BETA", Env::production},
                    IdentifierRow{"com.tarvel.orb.production", Env::production},
                    IdentifierRow{"com.tarvel.orb", Env::production}));

TEST(OrbEnvironmentCurrent, FollowsTheOwnBundleIdentifierAndIsProductionWithoutOne) {
    EXPECT_EQ(Env::current(FakeRunningApplications(std::nullopt)), Env::production);
    EXPECT_EQ(Env::current(FakeRunningApplications(kProduction + ".staging")), Env::staging);
    EXPECT_EQ(Env::current(FakeRunningApplications(kProduction)), Env::production);
}

TEST(FindRunningOrb, SearchesDownFromProductionAndSkipsTheOwnProcess) {
    FakeRunningApplications apps(kProduction + ".dev", /*ownPid=*/42);
    apps.add(Env::beta.bundleIdentifier(), 42);  // the own process, as the registry lists it
    apps.add(Env::staging.bundleIdentifier(), 7);
    apps.add(Env::local.bundleIdentifier(), 8);
    EXPECT_EQ(Env::findRunningOrb(apps), Env::staging);
    EXPECT_EQ(apps.lookups, (std::vector<std::string>{kProduction, kProduction + ".beta",
                                                      kProduction + ".staging"}));
}

TEST(FindRunningOrb, NoneWhenOnlyTheOwnProcessRuns) {
    FakeRunningApplications apps(kProduction + ".dev", 42);
    apps.add(Env::dev.bundleIdentifier(), 42);
    EXPECT_EQ(Env::findRunningOrb(apps), std::nullopt);
    EXPECT_EQ(apps.lookups.size(), 5u);
}

TEST(TerminateLowerPriorityOrbs, LocalHasNothingToTerminate) {
    ScopedLogCapture capture;
    VirtualWaitClock clock;
    FakeRunningApplications apps(kProduction + ".local");
    auto other = apps.add(Env::local.bundleIdentifier(), 9);
    EXPECT_TRUE(Env::terminateLowerPriorityOrbs(apps, clock).empty());
    EXPECT_TRUE(apps.lookups.empty());
    EXPECT_EQ(other->politeRequests, 0);
    EXPECT_TRUE(capture->records().empty());
    EXPECT_EQ(clock.seconds(), 0.0);  // nothing slept, nothing waited for
    EXPECT_TRUE(clock.deadlines().empty());
}

TEST(TerminateLowerPriorityOrbs, AsksEachLowerOrbInAscendingOrderAndChecksAfterAsking) {
    ScopedLogCapture capture;
    VirtualWaitClock clock;
    FakeRunningApplications apps(std::nullopt);  // production
    auto dev = apps.add(Env::dev.bundleIdentifier(), 102);
    auto local = apps.add(Env::local.bundleIdentifier(), 101);
    auto beta1 = apps.add(Env::beta.bundleIdentifier(), 104);
    auto beta2 = apps.add(Env::beta.bundleIdentifier(), 105);
    // The virtual time at which each orb is asked, in the order asked.
    std::vector<double> askedAt;
    for (const auto& app : {local, dev, beta1, beta2})
        app->onTerminate = [&askedAt, &clock] { askedAt.push_back(clock.seconds()); };
    // One after the other: the dev orb is asked only once the local one was seen gone.
    dev->onTerminate = [&] {
        EXPECT_EQ(local->checks, 1);
        askedAt.push_back(clock.seconds());
    };

    EXPECT_EQ(Env::terminateLowerPriorityOrbs(apps, clock),
              (std::vector<Env>{Env::local, Env::dev, Env::beta, Env::beta}));
    EXPECT_EQ(apps.lookups, (std::vector<std::string>{kProduction + ".local", kProduction + ".dev",
                                                      kProduction + ".staging",
                                                      kProduction + ".beta"}));
    EXPECT_EQ(capture->messages("app"),
              (std::vector<std::string>{terminatingLine(Env::local, 101),
                                        terminatingLine(Env::dev, 102),
                                        terminatingLine(Env::beta, 104),
                                        terminatingLine(Env::beta, 105)}));
    for (const auto& app : {local, dev, beta1, beta2}) {
        EXPECT_EQ(app->politeRequests, 1);
        // Quitting at once still costs one check, made after the request.
        EXPECT_EQ(app->checks, 1);
        EXPECT_FALSE(app->forced);
    }
    // Each orb that quits at once costs exactly one 0.1 s check, and nothing more.
    EXPECT_EQ(askedAt, (std::vector<double>{0.0, 0.1, 0.2, 0.3}));
    EXPECT_EQ(clock.seconds(), 0.4);
    // Each wait may last 3 s from the request.
    EXPECT_EQ(clock.deadlines(), (std::vector<double>{3.0, 3.1, 3.2, 3.3}));
}

TEST(TerminateLowerPriorityOrbs, AnOrbThatQuitsAfterSomeChecksIsWaitedForUntilThatCheck) {
    ScopedLogCapture capture;
    VirtualWaitClock clock;
    FakeRunningApplications apps(kProduction + ".beta");
    auto slow = apps.add(Env::dev.bundleIdentifier(), 102, /*quitsWhenAsked=*/false);
    slow->quitsAtCheck = 7;
    auto next = apps.add(Env::staging.bundleIdentifier(), 103);
    double nextAskedAt = -1;
    next->onTerminate = [&] { nextAskedAt = clock.seconds(); };

    EXPECT_EQ(Env::terminateLowerPriorityOrbs(apps, clock),
              (std::vector<Env>{Env::dev, Env::staging}));
    // The wait ends with the check that finds the orb gone, not at its deadline.
    EXPECT_EQ(nextAskedAt, 0.7);
    EXPECT_EQ(slow->checks, 7);
    EXPECT_FALSE(slow->forced);
    EXPECT_EQ(clock.seconds(), 0.8);
    EXPECT_EQ(clock.deadlines(), (std::vector<double>{3.0, 3.7}));
    EXPECT_EQ(capture->messages("app"),
              (std::vector<std::string>{terminatingLine(Env::dev, 102),
                                        terminatingLine(Env::staging, 103)}));
}

TEST(TerminateLowerPriorityOrbs, ForcesAnOrbThatIgnoresTheRequestAfterTwentyChecks) {
    ScopedLogCapture capture;
    VirtualWaitClock clock;
    FakeRunningApplications apps(kProduction + ".dev");
    auto stubborn = apps.add(Env::local.bundleIdentifier(), 101, /*quitsWhenAsked=*/false);
    double forcedAt = -1;
    stubborn->onForceTerminate = [&] { forcedAt = clock.seconds(); };

    EXPECT_EQ(Env::terminateLowerPriorityOrbs(apps, clock), std::vector<Env>{Env::local});
    EXPECT_TRUE(stubborn->forced);
    EXPECT_EQ(stubborn->checksBeforeForce, 20);
    const auto records = capture->records("app");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, terminatingLine(Env::local, 101));
    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(records[1].message, "Graceful termination failed, force terminating local");
    // Twenty checks 0.1 s apart, then the force; no check after it.
    EXPECT_EQ(forcedAt, 2.0);
    EXPECT_EQ(stubborn->checks, 20);
    // The caller waited for the sleep after the force, well within its 3 s.
    EXPECT_EQ(clock.seconds(), 2.1);
    EXPECT_EQ(clock.deadlines(), std::vector<double>{3.0});
}

TEST(TerminateLowerPriorityOrbs, AWaitThatRunsOutMovesOnWhileTheWorkerRunsToItsEnd) {
    ScopedLogCapture capture;
    VirtualWaitClock clock;
    FakeRunningApplications apps(kProduction + ".staging");
    auto stuck = apps.add(Env::local.bundleIdentifier(), 101, /*quitsWhenAsked=*/false);
    auto next = apps.add(Env::dev.bundleIdentifier(), 102);
    // The forced end of the first orb hangs until the second orb is asked, which
    // happens only once the wait for the first has run out: the hang takes the
    // clock from the worker's 2.0 s of checks to the caller's 3.0 s deadline.
    test::Gate release;
    std::atomic<bool> forceReturned{false};
    double forcedAt = -1;
    stuck->onForceTerminate = [&] {
        forcedAt = clock.seconds();
        clock.advance(1s);
        release.wait();
        forceReturned = true;
    };
    double nextAskedAt = -1;
    next->onTerminate = [&] {
        nextAskedAt = clock.seconds();
        EXPECT_FALSE(forceReturned);
        release.open();
    };

    EXPECT_EQ(Env::terminateLowerPriorityOrbs(apps, clock),
              (std::vector<Env>{Env::local, Env::dev}));
    EXPECT_EQ(next->politeRequests, 1);
    EXPECT_TRUE(forceReturned);
    EXPECT_EQ(forcedAt, 2.0);
    // The caller gave up on the first orb exactly at its deadline.
    EXPECT_EQ(nextAskedAt, 3.0);
    // The second deadline is 3 s after the second request, which the first worker's
    // last sleep may or may not have preceded.
    const auto deadlines = clock.deadlines();
    ASSERT_EQ(deadlines.size(), 2u);
    EXPECT_EQ(deadlines[0], 3.0);
    EXPECT_THAT(deadlines[1], ::testing::AnyOf(6.0, 6.1));
    // Both workers ran to their end: the first one's sleep after the force, and
    // the second orb's one check.
    EXPECT_EQ(clock.seconds(), 3.2);
    EXPECT_EQ(next->checks, 1);
    // The worker logs before the force that moves the clock to the deadline, so
    // its line comes before the one for the next orb.
    const auto lines = capture->messages("app");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], terminatingLine(Env::local, 101));
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
                ::testing::ElementsAre("Graceful termination failed, force terminating local",
                                       terminatingLine(Env::dev, 102)));
}

}  // namespace
}  // namespace orb

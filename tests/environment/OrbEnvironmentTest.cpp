#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <unordered_set>

#include "environment/FakeRunningApplications.h"
#include "environment/OrbEnvironment.h"
#include "environment/PrintOrbEnvironment.h"
#include "log/CapturingLogSink.h"
#include "orb/BuildSettings.h"

namespace orb {
namespace {

using test::FakeRunningApplications;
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

const char* const kTerminating = "Terminating lower-priority orb: %s (pid: %d)";

std::string terminatingLine(Env e, int pid) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, kTerminating, std::string(e.name()).c_str(), pid);
    return buffer;
}

TEST(TerminateLowerPriorityOrbs, LocalHasNothingToTerminate) {
    ScopedLogCapture capture;
    FakeRunningApplications apps(kProduction + ".local");
    auto other = apps.add(Env::local.bundleIdentifier(), 9);
    EXPECT_TRUE(Env::terminateLowerPriorityOrbs(apps).empty());
    EXPECT_TRUE(apps.lookups.empty());
    EXPECT_EQ(other->politeRequests, 0);
    EXPECT_TRUE(capture->records().empty());
}

TEST(TerminateLowerPriorityOrbs, AsksEachLowerOrbInAscendingOrderAndChecksAfterAsking) {
    ScopedLogCapture capture;
    FakeRunningApplications apps(std::nullopt);  // production
    auto dev = apps.add(Env::dev.bundleIdentifier(), 102);
    auto local = apps.add(Env::local.bundleIdentifier(), 101);
    auto beta1 = apps.add(Env::beta.bundleIdentifier(), 104);
    auto beta2 = apps.add(Env::beta.bundleIdentifier(), 105);
    // One after the other: the dev orb is asked only once the local one was seen gone.
    dev->onTerminate = [&] { EXPECT_EQ(local->checks, 1); };

    EXPECT_EQ(Env::terminateLowerPriorityOrbs(apps),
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
}

TEST(TerminateLowerPriorityOrbs, ForcesAnOrbThatIgnoresTheRequestAfterTwentyChecks) {
    ScopedLogCapture capture;
    FakeRunningApplications apps(kProduction + ".dev");
    auto stubborn = apps.add(Env::local.bundleIdentifier(), 101, /*quitsWhenAsked=*/false);

    EXPECT_EQ(Env::terminateLowerPriorityOrbs(apps), std::vector<Env>{Env::local});
    EXPECT_TRUE(stubborn->forced);
    EXPECT_EQ(stubborn->checksBeforeForce, 20);
    const auto records = capture->records("app");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, terminatingLine(Env::local, 101));
    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(records[1].message, "Graceful termination failed, force terminating local");
}

TEST(TerminateLowerPriorityOrbs, AWaitThatRunsOutMovesOnWhileTheWorkerRunsToItsEnd) {
    ScopedLogCapture capture;
    FakeRunningApplications apps(kProduction + ".staging");
    auto stuck = apps.add(Env::local.bundleIdentifier(), 101, /*quitsWhenAsked=*/false);
    auto next = apps.add(Env::dev.bundleIdentifier(), 102);
    // The forced end of the first orb hangs until the second orb is asked, which
    // happens only once the wait for the first has run out.
    test::Gate release;
    std::atomic<bool> forceReturned{false};
    stuck->onForceTerminate = [&] {
        release.wait();
        forceReturned = true;
    };
    next->onTerminate = [&] { release.open(); };

    EXPECT_EQ(Env::terminateLowerPriorityOrbs(apps), (std::vector<Env>{Env::local, Env::dev}));
    EXPECT_EQ(next->politeRequests, 1);
    EXPECT_TRUE(forceReturned);
    // The worker's line and the line for the next orb come from two threads,
    // each when its own wait ends: either may come first.
    const auto lines = capture->messages("app");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], terminatingLine(Env::local, 101));
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
                ::testing::UnorderedElementsAre("Graceful termination failed, force terminating local",
                                                terminatingLine(Env::dev, 102)));
}

}  // namespace
}  // namespace orb

/*
 * Checks the production bundle-identifier rule against a table file whose path the build provides
 * as ORB_BUNDLE_ID_TABLE. The table is read line by line, and each line pairs an identifier with a
 * verdict. The tests then require that the program's verdict matches the table for every line.
 * Every accepted id, bare and with each environment suffix, must be a bus name under both the
 * environment rule and the session-bus registry's rule, and the two rules must agree on every id.
 * The build's own id must be accepted at compile time and map to production.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "environment/BundleIdentifier.h"
#include "environment/OrbEnvironment.h"
#include "orb/BuildSettings.h"
#include "platform/linux/SessionBusRunningApplications.h"

namespace orb {
namespace {

struct Entry {
    std::string id;
    bool accepted;
};

// An unreadable file yields an empty list, which only the first test catches, through its
// minimum-size assertion.
std::vector<Entry> table() {
    std::ifstream in(ORB_BUNDLE_ID_TABLE);
    std::vector<Entry> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The last space splits the line, so the id keeps any earlier spaces. For example, "a.b.c
        // accepted" gives id "a.b.c" and true. A line with no space gives npos, so both substrings
        // are the whole line.
        const auto space = line.rfind(' ');
        // Any verdict word other than "accepted" counts as rejected.
        entries.push_back({line.substr(0, space), line.substr(space + 1) == "accepted"});
    }
    return entries;
}

TEST(ProductionBundleIdentifier, TheProgramAcceptsWhatTheBuildAccepts) {
    const auto entries = table();
    ASSERT_GT(entries.size(), 20u);
    for (const auto& e : entries) {
        EXPECT_EQ(isAcceptedProductionBundleIdentifier(e.id), e.accepted) << e.id;
    }
}

TEST(ProductionBundleIdentifier, EveryAcceptedIdGivesBusNamesForEveryEnvironment) {
    for (const auto& e : table()) {
        if (!e.accepted) continue;
        // The empty suffix checks the bare production id itself.
        for (std::string_view suffix : {"", ".local", ".dev", ".staging", ".beta"}) {
            const std::string name = e.id + std::string(suffix);
            EXPECT_TRUE(isValidBusName(name)) << name;
            // The session-bus registry applies the same rule.
            EXPECT_TRUE(SessionBusRunningApplications::isValidBusName(name)) << name;
        }
    }
}

TEST(ProductionBundleIdentifier, BusNameRuleAgreesWithTheRegistry) {
    for (const auto& e : table()) {
        EXPECT_EQ(isValidBusName(e.id), SessionBusRunningApplications::isValidBusName(e.id)) << e.id;
    }
}

TEST(ProductionBundleIdentifier, ThisBuildsIdIsAcceptedAndNamesProduction) {
    // static_assert makes this a compile-time check, which requires the predicate to be usable in
    // a constant expression.
    static_assert(isAcceptedProductionBundleIdentifier(build::kProductionBundleIdentifier));
    EXPECT_EQ(OrbEnvironment::fromBundleIdentifier(build::kProductionBundleIdentifier), OrbEnvironment::production);
}

}  // namespace
}  // namespace orb

/*
 * Pins down the fixed facts of each OrbState. These are its raw name and the reverse lookup, its
 * layout, its primary-button icon, whether it shows a dismiss button, and its panel style. It also
 * checks the window size and name of each layout. kTable lists the states in declaration order, so
 * it also serves as the expected result of allOrbStates().
 */
#include <gtest/gtest.h>

#include <string>

#include "model/OrbState.h"

namespace orb {
namespace {

struct StateRow {
    OrbState state;
    const char* raw;
    OrbLayoutKind layout;
    const char* symbol;
    bool dismiss;
    PanelStyle style;
};

// Row order matters because AllCasesInDeclarationOrder compares index by index.
// panelDetectedInstantMeeting is the only state that is light and dismissible yet keeps the
// bolt.fill icon.
const StateRow kTable[] = {
    {OrbState::crescentIdle, "crescentIdle", OrbLayoutKind::crescent, "bolt.fill", false, PanelStyle::dark},
    {OrbState::crescentHover, "crescentHover", OrbLayoutKind::crescent, "bolt.fill", false, PanelStyle::dark},
    {OrbState::expandedReady, "expandedReady", OrbLayoutKind::expanded, "bolt.fill", false, PanelStyle::dark},
    {OrbState::panelCaptureIntro, "panelCaptureIntro", OrbLayoutKind::panel, "bolt.fill", false, PanelStyle::dark},
    {OrbState::expandedInMeeting, "expandedInMeeting", OrbLayoutKind::expanded, "bolt.fill", false, PanelStyle::dark},
    {OrbState::panelConfirmEndCapture, "panelConfirmEndCapture", OrbLayoutKind::panel, "bolt.fill", false, PanelStyle::dark},
    {OrbState::panelDetectedInstantMeeting, "panelDetectedInstantMeeting", OrbLayoutKind::panel, "bolt.fill", true, PanelStyle::light},
    {OrbState::panelDetectedMatchedEngagement, "panelDetectedMatchedEngagement", OrbLayoutKind::panel, "play.fill", true, PanelStyle::light},
    {OrbState::panelScheduledEngagementStart, "panelScheduledEngagementStart", OrbLayoutKind::panel, "play.fill", true, PanelStyle::light},
    {OrbState::panelScheduledBackToBack, "panelScheduledBackToBack", OrbLayoutKind::panel, "play.fill", true, PanelStyle::light},
    {OrbState::panelNobodyCapturing, "panelNobodyCapturing", OrbLayoutKind::panel, "play.fill", true, PanelStyle::light},
};

TEST(OrbState, EveryStateHasItsNameAndFixedProperties) {
    for (const auto& row : kTable) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(rawValue(row.state), row.raw);
        // The round trip through orbStateFromRawValue must give back the same state.
        EXPECT_EQ(orbStateFromRawValue(row.raw), row.state);
        EXPECT_EQ(layout(row.state), row.layout);
        EXPECT_EQ(primaryButtonIcon(row.state), OrbIcon::system(row.symbol));
        EXPECT_EQ(showsDismissButton(row.state), row.dismiss);
        EXPECT_EQ(panelStyle(row.state), row.style);
    }
}

TEST(OrbState, AllCasesInDeclarationOrder) {
    const auto& all = allOrbStates();
    ASSERT_EQ(all.size(), 11u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], kTable[i].state) << i;
    EXPECT_EQ(all.front(), OrbState::crescentIdle);
    EXPECT_EQ(all.back(), OrbState::panelNobodyCapturing);
}

// Only byte-exact names match. Changes of case, white space before or after, a trailing newline, a
// bare prefix, empty text and a trailing NUL all give no state.
TEST(OrbState, OnlyExactNamesAreStates) {
    const std::string rejected[] = {"CrescentIdle",  "crescentidle", " crescentIdle", "crescentIdle ",
                                    "",              "crescent",     "crescentIdle\n",
                                    std::string("crescentIdle\0", 13)};
    for (const auto& text : rejected) EXPECT_FALSE(orbStateFromRawValue(text)) << '"' << text << '"';
}

TEST(OrbLayoutKind, WindowSizesAndNames) {
    EXPECT_EQ(windowSize(OrbLayoutKind::crescent), (Size{64, 128}));
    EXPECT_EQ(windowSize(OrbLayoutKind::expanded), (Size{64, 128}));
    EXPECT_EQ(windowSize(OrbLayoutKind::panel), (Size{376, 128}));
    // The crescent and expanded layouts share one window size, 64 by 128.
    EXPECT_EQ(windowSize(layout(OrbState::expandedReady)), windowSize(layout(OrbState::crescentIdle)));
    for (const auto& row : kTable) {
        // Every state with a panel layout must map to 376 by 128.
        if (row.layout == OrbLayoutKind::panel) {
            EXPECT_EQ(windowSize(layout(row.state)), (Size{376, 128})) << row.raw;
        }
    }
    EXPECT_EQ(name(OrbLayoutKind::crescent), "crescent");
    EXPECT_EQ(name(OrbLayoutKind::expanded), "expanded");
    EXPECT_EQ(name(OrbLayoutKind::panel), "panel");
}

}  // namespace
}  // namespace orb

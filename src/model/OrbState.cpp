/*
 * Maps each OrbState to its fixed traits through one table, kStates, indexed by the enum's numeric
 * value, so each per-state query is a single row lookup. The rows must stay in the enum's
 * declaration order, since the name, layout, icon, dismiss flag and panel style are all read from
 * the row at that index. Layout kinds map separately to a window size and a name.
 */
#include "model/OrbState.h"

namespace orb {
namespace {

struct StateTraits {
    OrbState state;
    std::string_view rawValue;
    OrbLayoutKind layout;
    std::string_view primarySymbol;
    bool showsDismissButton;
    PanelStyle panelStyle;
};

using L = OrbLayoutKind;
using P = PanelStyle;

// One row per state, in declaration order.
constexpr std::array<StateTraits, 11> kStates{{
    {OrbState::crescentIdle, "crescentIdle", L::crescent, "bolt.fill", false, P::dark},
    {OrbState::crescentHover, "crescentHover", L::crescent, "bolt.fill", false, P::dark},
    {OrbState::expandedReady, "expandedReady", L::expanded, "bolt.fill", false, P::dark},
    {OrbState::panelCaptureIntro, "panelCaptureIntro", L::panel, "bolt.fill", false, P::dark},
    {OrbState::expandedInMeeting, "expandedInMeeting", L::expanded, "bolt.fill", false, P::dark},
    {OrbState::panelConfirmEndCapture, "panelConfirmEndCapture", L::panel, "bolt.fill", false, P::dark},
    {OrbState::panelDetectedInstantMeeting, "panelDetectedInstantMeeting", L::panel, "bolt.fill", true, P::light},
    {OrbState::panelDetectedMatchedEngagement, "panelDetectedMatchedEngagement", L::panel, "play.fill", true, P::light},
    {OrbState::panelScheduledEngagementStart, "panelScheduledEngagementStart", L::panel, "play.fill", true, P::light},
    {OrbState::panelScheduledBackToBack, "panelScheduledBackToBack", L::panel, "play.fill", true, P::light},
    {OrbState::panelNobodyCapturing, "panelNobodyCapturing", L::panel, "play.fill", true, P::light},
}};

// at() throws std::out_of_range for a value outside 0 to 10, such as an integer cast to OrbState,
// instead of reading past the table.
const StateTraits& traits(OrbState state) { return kStates.at(static_cast<std::size_t>(state)); }

}  // namespace

std::string_view rawValue(OrbState state) { return traits(state).rawValue; }

// Linear search comparing bytes exactly, so "CrescentIdle" or " crescentIdle" gives none.
std::optional<OrbState> orbStateFromRawValue(std::string_view text) {
    for (const auto& row : kStates)
        if (row.rawValue == text) return row.state;
    return std::nullopt;
}

const std::array<OrbState, 11>& allOrbStates() {
    // Built once at compile time from the table, so the list follows the table's row order.
    static constexpr std::array<OrbState, 11> all = [] {
        std::array<OrbState, 11> states{};
        for (std::size_t i = 0; i < kStates.size(); ++i) states[i] = kStates[i].state;
        return states;
    }();
    return all;
}

OrbLayoutKind layout(OrbState state) { return traits(state).layout; }

OrbIcon primaryButtonIcon(OrbState state) {
    // Copies the symbol's literal into a string the icon owns, since the table only holds views.
    return OrbIcon::system(std::string(traits(state).primarySymbol));
}

bool showsDismissButton(OrbState state) { return traits(state).showsDismissButton; }

PanelStyle panelStyle(OrbState state) { return traits(state).panelStyle; }

// Crescent and expanded share the narrow 64 by 128 window; only the panel widens, to 376.
Size windowSize(OrbLayoutKind layout) {
    switch (layout) {
        case OrbLayoutKind::crescent:
        case OrbLayoutKind::expanded: return {64, 128};
        case OrbLayoutKind::panel: return {376, 128};
    }
    // Reached only for a value outside the three enumerators; it falls back to the crescent size,
    // as name() below falls back to "crescent".
    return {64, 128};
}

std::string_view name(OrbLayoutKind layout) {
    switch (layout) {
        case OrbLayoutKind::crescent: return "crescent";
        case OrbLayoutKind::expanded: return "expanded";
        case OrbLayoutKind::panel: return "panel";
    }
    return "crescent";
}

}  // namespace orb

#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "model/Geometry.h"
#include "model/OrbIcon.h"

namespace orb {

enum class OrbState {
    crescentIdle,
    crescentHover,
    expandedReady,
    panelCaptureIntro,
    expandedInMeeting,
    panelConfirmEndCapture,
    panelDetectedInstantMeeting,
    panelDetectedMatchedEngagement,
    panelScheduledEngagementStart,
    panelScheduledBackToBack,
    panelNobodyCapturing,
};

enum class OrbLayoutKind { crescent, expanded, panel };

enum class PanelStyle { dark, light };

// The case name; also the wire form of a state.
std::string_view rawValue(OrbState state);
// Exactly one of the eleven names (case-sensitive, nothing trimmed), else none.
std::optional<OrbState> orbStateFromRawValue(std::string_view text);
// The eleven states in declaration order.
const std::array<OrbState, 11>& allOrbStates();

OrbLayoutKind layout(OrbState state);
// The primary button's icon when the host gives no override.
OrbIcon primaryButtonIcon(OrbState state);
bool showsDismissButton(OrbState state);
PanelStyle panelStyle(OrbState state);

// The window's size in points for a layout.
Size windowSize(OrbLayoutKind layout);
// "crescent", "expanded" or "panel".
std::string_view name(OrbLayoutKind layout);

}  // namespace orb

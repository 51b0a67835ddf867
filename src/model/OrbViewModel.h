#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/OrbIcon.h"
#include "model/OrbState.h"
#include "model/Time.h"

namespace orb {

enum class CaptureMode { capturing, paused };

enum class ExpandedKind { ready, inMeeting };

// The two stacked buttons of the in-meeting orb.
struct SplitButtonsModel {
    OrbIcon topIcon;
    std::string topTooltipText;
    bool topDisabled = false;
    OrbIcon bottomIcon;
    std::string bottomTooltipText;
    bool bottomDisabled = false;

    bool operator==(const SplitButtonsModel&) const = default;
};

struct OrbAttendee {
    std::optional<std::string> name;
    std::optional<std::string> email;
    // The picture's address as text, validated by whoever builds the attendee.
    std::optional<std::string> profileImageURL;

    // Up to two upper-cased initials from the name, else two characters of
    // the email, else "?".
    std::string initials() const;

    bool operator==(const OrbAttendee&) const = default;
};

struct PanelContentModel {
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::vector<OrbAttendee>> attendees;
    std::optional<Date> startTime;

    bool hasAvatars() const;
    // The countdown replaces the stored subtitle in the scheduled-start panel.
    std::optional<std::string> displaySubtitle(Date now, OrbState state) const;

    bool operator==(const PanelContentModel&) const = default;
};

struct BackToBackContentModel {
    std::string currentMeetingTitle;
    std::string nextMeetingTitle;
    Date nextStartTime = 0;

    std::optional<std::string> countdownTimeText(Date now) const;

    bool operator==(const BackToBackContentModel&) const = default;
};

// What the views draw. Deliberately without equality: every write counts.
struct OrbViewModel {
    OrbState state = OrbState::crescentIdle;
    CaptureMode captureMode = CaptureMode::capturing;
    ExpandedKind expandedKind = ExpandedKind::ready;
    SplitButtonsModel splitButtons;
    PanelContentModel panelContent;
    std::optional<BackToBackContentModel> backToBackContent;
    bool isActionInFlight = false;
};

// What a view reports to the controller.
struct OrbAction {
    enum class Kind { hoverChanged, primaryButtonTapped, topButtonTapped, bottomButtonTapped, dismissTapped };

    Kind kind = Kind::primaryButtonTapped;
    bool hovering = false;  // only meaningful for hoverChanged

    static OrbAction hoverChanged(bool hovering);
    static OrbAction primaryButtonTapped();
    static OrbAction topButtonTapped();
    static OrbAction bottomButtonTapped();
    static OrbAction dismissTapped();

    // hoverChanged compares its flag; the other kinds compare by kind alone.
    bool operator==(const OrbAction& other) const;
};

}  // namespace orb

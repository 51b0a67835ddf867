/*
 * Pins down the orb's view-model values: initials from a name, then an email, then "?"; when panel
 * content shows avatars or a countdown subtitle; how back-to-back content words its countdown; and
 * which fields icons, actions and content models compare by. The initials run as one parameterized
 * table of attendees, and the other tests build models around a fixed now.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/OrbViewModel.h"

namespace orb {
namespace {

using Text = std::optional<std::string>;

struct InitialsCase {
    const char* label;
    Text name;
    Text email;
    std::string expected;
};

class Initials : public testing::TestWithParam<InitialsCase> {};

// A present, non-empty name is used even when it yields nothing, as the blanks-only row gives ""
// without reading the email. An absent or empty name falls to the email, which needs at least two
// characters, else "?".
TEST_P(Initials, FromNameThenEmailThenQuestionMark) {
    const auto& c = GetParam();
    EXPECT_EQ((OrbAttendee{c.name, c.email, std::nullopt}.initials()), c.expected);
}

// Names split only on the plain space, so tab, line break, no-break space and a space with a
// combining mark stay inside a word. Each of the first two words gives its first user-perceived
// character, with accents and emoji sequences kept whole. That character is upper-cased fully and
// without locale, so one character may become two. For example "  alpha   beta gamma " gives "AB",
// and the email ".x@y" gives ".X". Labels hold spaces, so instances are named by index.
INSTANTIATE_TEST_SUITE_P(
    Cases, Initials,
    testing::Values(
        InitialsCase{"two words", "alpha beta", std::nullopt, "AB"},
        InitialsCase{"one word", "alpha", std::nullopt, "A"},
        InitialsCase{"first two of three, runs of blanks", "  alpha   beta gamma ", std::nullopt, "AB"},
        InitialsCase{"tab belongs to the word", "alpha\tbeta", std::nullopt, "A"},
        InitialsCase{"line break belongs to the word", "alpha\nbeta", std::nullopt, "A"},
        InitialsCase{"no-break space belongs to the word", "alpha\u00A0beta", std::nullopt, "A"},
        InitialsCase{"a space with a combining mark is no separator", "x \u0301y", std::nullopt, "X"},
        InitialsCase{"blanks only: empty, email not consulted", "   ", "xy@example.com", ""},
        InitialsCase{"absent name uses email", std::nullopt, "xy", "XY"},
        InitialsCase{"empty name uses email", "", "xy", "XY"},
        InitialsCase{"email punctuation counts", std::nullopt, ".x@y", ".X"},
        InitialsCase{"one-character email", std::nullopt, "x", "?"},
        InitialsCase{"empty email", std::nullopt, "", "?"},
        InitialsCase{"nothing at all", std::nullopt, std::nullopt, "?"},
        InitialsCase{"sharp s upper-cases to two letters", "\u00DFeta", std::nullopt, "SS"},
        InitialsCase{"precomposed accent", "\u00E9lan vital", std::nullopt, "\u00C9V"},
        InitialsCase{"combining accent stays with its letter", "e\u0301lan vital", std::nullopt, "E\u0301V"},
        InitialsCase{"flag emoji is one character", "\U0001F1E9\U0001F1EA berlin", std::nullopt,
                     "\U0001F1E9\U0001F1EAB"},
        InitialsCase{"family emoji sequence is one character", "\U0001F468\u200D\U0001F469\u200D\U0001F467 x",
                     std::nullopt, "\U0001F468\u200D\U0001F469\u200D\U0001F467X"},
        InitialsCase{"email of a letter and its mark is one character", std::nullopt, "e\u0301", "?"},
        InitialsCase{"email by characters, not code points", std::nullopt, "e\u0301xyz", "E\u0301X"},
        InitialsCase{"upper-casing ignores the locale", "istanbul", std::nullopt, "I"},
        InitialsCase{"ligature expands", "\uFB01sh", std::nullopt, "FI"},
        InitialsCase{"a broken byte becomes the replacement character", "\xFF\xFE abc", std::nullopt,
                     "\uFFFDA"},
        InitialsCase{"upper case, not title case", "\u01C6emal", std::nullopt, "\u01C4"}),
    [](const testing::TestParamInfo<InitialsCase>& info) { return "case" + std::to_string(info.index); });

// attendees is optional: absent and empty both give no avatars, and one default-built attendee is
// enough to show them.
TEST(PanelContentModel, HasAvatarsOnlyWithAtLeastOneAttendee) {
    PanelContentModel content;
    EXPECT_FALSE(content.hasAvatars());
    content.attendees = std::vector<OrbAttendee>{};
    EXPECT_FALSE(content.hasAvatars());
    content.attendees->push_back(OrbAttendee{});
    EXPECT_TRUE(content.hasAvatars());
}

// Times are seconds, so a start 30 s after now reads "0:30". Only panelScheduledEngagementStart
// shows a countdown. In that state a start outside the window gives nullopt, and the stored
// subtitle returns only once startTime is absent.
TEST(PanelContentModel, CountdownReplacesSubtitleOnlyInScheduledStart) {
    const Date now = 1'700'000'000;
    PanelContentModel content{"Title", "Stored", std::nullopt, now + 30};
    EXPECT_EQ(content.displaySubtitle(now, OrbState::panelScheduledEngagementStart),
              "Scheduled to start in 0:30");
    EXPECT_EQ(content.displaySubtitle(now, OrbState::panelDetectedMatchedEngagement), "Stored");

    content.startTime = now + 300;  // outside the window: nothing, not the stored text
    EXPECT_EQ(content.displaySubtitle(now, OrbState::panelScheduledEngagementStart), std::nullopt);
    content.startTime = now - 120;
    EXPECT_EQ(content.displaySubtitle(now, OrbState::panelScheduledEngagementStart), std::nullopt);

    content.startTime.reset();
    EXPECT_EQ(content.displaySubtitle(now, OrbState::panelScheduledEngagementStart), "Stored");
    content.subtitle.reset();
    EXPECT_EQ(content.displaySubtitle(now, OrbState::panelScheduledEngagementStart), std::nullopt);
}

// A fractional remainder rounds up, so 59.2 s ahead reads "1:00". Exactly 65 s after the start
// reads "1:05 ago", and an hour before the start is outside the countdown.
TEST(BackToBackContentModel, CountdownCountsToTheNextStart) {
    const Date now = 5000;
    BackToBackContentModel content{"Now", "Next", now + 59.2};
    EXPECT_EQ(content.countdownTimeText(now), "Scheduled to start in 1:00");
    EXPECT_EQ(content.countdownTimeText(now + 65 + 59.2), "Scheduled to start 1:05 ago");
    EXPECT_EQ(content.countdownTimeText(now - 3600), std::nullopt);
}

// The kind is compared first. System icons then compare by name, while waveforms ignore their
// name, so no system icon, even one named "waveform", equals a waveform.
TEST(OrbIcon, SystemIconsCompareByNameWaveformsAlwaysEqual) {
    EXPECT_EQ(OrbIcon::system("bolt.fill"), OrbIcon::system("bolt.fill"));
    EXPECT_NE(OrbIcon::system("bolt.fill"), OrbIcon::system("play.fill"));
    EXPECT_EQ(OrbIcon::waveform(), OrbIcon::waveform());
    OrbIcon named = OrbIcon::waveform();
    named.name = "leftover";
    EXPECT_EQ(named, OrbIcon::waveform());
    EXPECT_NE(OrbIcon::system("waveform"), OrbIcon::waveform());
    EXPECT_NE(OrbIcon::system(""), OrbIcon::waveform());
}

// The hovering flag counts only when both sides are hoverChanged; other kinds compare by kind
// alone.
TEST(OrbAction, HoverComparesItsFlagOthersByKind) {
    EXPECT_EQ(OrbAction::hoverChanged(true), OrbAction::hoverChanged(true));
    EXPECT_NE(OrbAction::hoverChanged(true), OrbAction::hoverChanged(false));
    EXPECT_NE(OrbAction::hoverChanged(false), OrbAction::primaryButtonTapped());
    EXPECT_EQ(OrbAction::dismissTapped(), OrbAction::dismissTapped());
    EXPECT_NE(OrbAction::topButtonTapped(), OrbAction::bottomButtonTapped());
    OrbAction tapped = OrbAction::primaryButtonTapped();
    tapped.hovering = true;  // meaningless outside hoverChanged
    EXPECT_EQ(tapped, OrbAction::primaryButtonTapped());
}

TEST(ValueEquality, MemberByMember) {
    const SplitButtonsModel buttons{OrbIcon::waveform(), "Pause", false, OrbIcon::system("stop.fill"), "End", false};
    SplitButtonsModel other = buttons;
    EXPECT_EQ(buttons, other);
    other.bottomDisabled = true;
    EXPECT_NE(buttons, other);

    const PanelContentModel panel{"T", "S", std::vector<OrbAttendee>{{"A B", std::nullopt, std::nullopt}}, 10.0};
    PanelContentModel changed = panel;
    EXPECT_EQ(panel, changed);
    changed.attendees->front().email = "a@b";
    EXPECT_NE(panel, changed);
    // Reassigning from panel undoes the email edit, so the last inequality comes from the absent
    // attendee list alone.
    changed = panel;
    changed.attendees = std::nullopt;
    EXPECT_NE(panel, changed);

    EXPECT_EQ((BackToBackContentModel{"a", "b", 1}), (BackToBackContentModel{"a", "b", 1}));
    EXPECT_NE((BackToBackContentModel{"a", "b", 1}), (BackToBackContentModel{"a", "b", 2}));
}

}  // namespace
}  // namespace orb

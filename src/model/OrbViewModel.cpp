/*
 * Derives the display text from the view model's stored content: attendee initials, the panel
 * subtitle (swapped for a live countdown in the scheduled-start state) and the back-to-back
 * countdown, alongside the action factories and their equality.
 */
#include "model/OrbViewModel.h"

#include "model/OrbTextUtils.h"
#include "model/UnicodeText.h"

namespace orb {

std::string OrbAttendee::initials() const {
    if (name && !name->empty()) {
        // Words are separated by the character U+0020 alone: other white space,
        // or a space carrying a combining mark, belongs to a word.
        std::string firstCharacters;
        // Counting words lets the loop stop at the third: "ada  lovelace byron" collects "al" and
        // yields "AL".
        int words = 0;
        bool inWord = false;
        for (std::string_view character : unicode::characters(*name)) {
            if (character == " ") {
                inWord = false;
            } else if (!inWord) {
                inWord = true;
                if (++words > 2) break;
                firstCharacters += character;
            }
        }
        // A name of spaces only yields an empty string here, not the email's characters or "?".
        return unicode::upperCased(firstCharacters);
    }
    if (email && unicode::characterCount(*email) >= 2)
        return unicode::upperCased(unicode::leadingCharacters(*email, 2));
    return "?";
}

bool PanelContentModel::hasAvatars() const { return attendees && !attendees->empty(); }

std::optional<std::string> PanelContentModel::displaySubtitle(Date now, OrbState state) const {
    // Only this state with a start time uses the countdown, and outside the countdown's window the
    // result is none rather than the stored subtitle.
    if (state == OrbState::panelScheduledEngagementStart && startTime)
        return OrbTextUtils::formatCountdownTime(*startTime, now);
    return subtitle;
}

std::optional<std::string> BackToBackContentModel::countdownTimeText(Date now) const {
    return OrbTextUtils::formatCountdownTime(nextStartTime, now);
}

OrbAction OrbAction::hoverChanged(bool hovering) { return {Kind::hoverChanged, hovering}; }
OrbAction OrbAction::primaryButtonTapped() { return {Kind::primaryButtonTapped, false}; }
OrbAction OrbAction::topButtonTapped() { return {Kind::topButtonTapped, false}; }
OrbAction OrbAction::bottomButtonTapped() { return {Kind::bottomButtonTapped, false}; }
OrbAction OrbAction::dismissTapped() { return {Kind::dismissTapped, false}; }

bool OrbAction::operator==(const OrbAction& other) const {
    if (kind != other.kind) return false;
    return kind != Kind::hoverChanged || hovering == other.hovering;
}

}  // namespace orb

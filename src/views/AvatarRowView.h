#pragma once
#include <memory>
#include <vector>

#include <QFont>
#include <QWidget>

#include "model/OrbViewModel.h"
#include "views/kit/ImageLoader.h"

namespace orb {

class AvatarView;
class OverflowBadge;

// The overlapping row of attendee avatars under a panel's text: at most eight
// pictures or initials discs, each ringed in white, the first in front, and a
// "+N" badge behind the last when attendees are left out.
//
// The row's frame is totalWidth() x avatarSize. The rings reach half their
// width beyond it, so the widget is that frame grown by ringOverflow on every
// side: place it with placeFrame().
class AvatarRowView : public QWidget {
    Q_OBJECT
public:
    static constexpr double avatarSize = 32;
    static constexpr double overlap = 8;
    static constexpr int maxVisible = 8;
    static constexpr double borderWidth = 2;
    static constexpr double ringOverflow = borderWidth / 2;

    explicit AvatarRowView(QWidget* parent = nullptr);
    ~AvatarRowView() override;

    // Avatars are identified by position: one that keeps its place keeps its
    // view (and a picture already loaded for the same address).
    void setAttendees(const std::vector<OrbAttendee>& attendees);
    const std::vector<OrbAttendee>& attendees() const { return attendees_; }

    // Width of the row for n attendees, from the counts alone.
    // The initials of an avatar `size` across: the semibold system font at
    // 0.4 of it (12.8 for 32, drawn at that size, not rounded).
    static QFont initialsFont();
    static double initialsPixelSize(double size);
    static double totalWidth(std::size_t attendeeCount);
    double totalWidth() const { return totalWidth(attendees_.size()); }

    // Puts the row's frame (not its ring overflow) with its top-left at `origin`
    // in the parent's coordinates.
    void placeFrame(QPointF origin);
    // The row's frame in the parent's coordinates.
    QRectF frame() const;

    // Number of avatars shown, and the badge's count (0 when there is no badge).
    int visibleAvatarCount() const;
    int overflowCount() const;
    // The avatar at a position (its widget keeps its place in the row), and
    // the phase of its picture: none when it has no picture address.
    QWidget* avatarAt(int position) const;
    std::optional<kit::ImagePhase> picturePhase(int position) const;
    // The pixel size of the picture held at a position, once it has arrived.
    std::optional<QSize> pictureSize(int position) const;

private:
    void relayout();

    std::vector<OrbAttendee> attendees_;
    std::vector<AvatarView*> avatars_;  // children, by position
    OverflowBadge* badge_ = nullptr;    // child, hidden without overflow
    QPointF frameOrigin_;
};

}  // namespace orb

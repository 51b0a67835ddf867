/*
 * Draws the attendee row. Each shown attendee gets an AvatarView child that paints a round picture
 * or an initials disc under a white ring, and one OverflowBadge shows how many are left out.
 * AvatarRowView keeps one child per position and reuses it across setAttendees calls, so a
 * position whose address is unchanged keeps its loaded picture. Each child paints into a cached
 * layer that is rebuilt only when its content or the device pixel ratio changes. relayout() steps
 * the children 24 points apart, stacks them so the first is on top, and sizes the widget around
 * the frame placed by placeFrame().
 */
#include "views/AvatarRowView.h"

#include <algorithm>
#include <cmath>

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include "model/OrbColor.h"
#include "views/OrbShellView.h"
#include "views/kit/Accessibility.h"
#include "views/kit/Drawing.h"
#include "views/kit/Fonts.h"
#include "views/kit/ImageLoader.h"
#include "views/kit/ViewLifecycle.h"

namespace orb {
namespace {

const QColor& initialsBackgroundColor() {
    static const QColor c = QColor::fromRgbF(0.85f, 0.85f, 0.87f, 1.0f);
    return c;
}
const QColor& initialsTextColor() {
    static const QColor c = QColor::fromRgbF(0.4f, 0.4f, 0.45f, 1.0f);
    return c;
}

using kit::targetPixelRatio;

// The white ring centred on the outline of the circle inscribed in `square`.
void drawRing(QPainter& p, const QRectF& square, double borderWidth) {
    // The pen straddles the ellipse outline, so half of borderWidth falls outside the square; that
    // is the ringOverflow margin each widget keeps around its square.
    QPen pen(Qt::white, borderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(square);
}

// InitialsCircle: a grey disc with the initials in semibold system type.
void drawInitialsCircle(QPainter& p, const QRectF& square, const QString& initials, const QColor& background,
                        const QColor& text) {
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawEllipse(square);
    // Empty initials still leave the grey disc.
    if (initials.isEmpty()) return;
    p.setPen(text);
    kit::drawTextAtPixelSize(p, square, Qt::AlignCenter | Qt::TextSingleLine, initials, AvatarRowView::initialsFont(),
                             AvatarRowView::initialsPixelSize(square.width()));
}

}  // namespace

// One avatar: the attendee's picture, or the initials disc while there is
// none, it loads, or it failed; the ring over either. The widget reaches
// ringOverflow beyond the avatar's square on every side.
class AvatarView : public QWidget {
public:
    explicit AvatarView(QWidget* parent) : QWidget(parent) {
        // Mouse events pass through to whatever lies beneath the row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const double side = AvatarRowView::avatarSize + 2 * AvatarRowView::ringOverflow;
        // With a 32-point avatar and a 1-point overflow, the widget is 34 by 34.
        setFixedSize(int(side), int(side));
        // The picture starts loading when the avatar first comes onto the screen.
        auto* lifecycle = kit::ViewLifecycle::of(this);
        lifecycle->setOnAppear([this] {
            onScreen_ = true;
            // Starts a load only when an image object exists and no address has been requested
            // yet, so a later appearance does not restart a load.
            if (image_ && image_->url().isEmpty()) image_->setUrl(QUrl(url_), picturePixels());
        });
    }

    void setAttendee(const OrbAttendee& attendee) {
        const QString initials = QString::fromStdString(attendee.initials());
        const QString url = attendee.profileImageURL ? QString::fromStdString(*attendee.profileImageURL) : QString();
        // An unchanged attendee, with the same initials and address, costs no repaint.
        if (initials == initials_ && url == url_) return;
        initials_ = initials;
        if (url != url_) {
            url_ = url;
            // AvatarImageView: its phase belongs to the address it shows.
            image_.reset();
            if (!url_.isEmpty()) {
                // Each change in the load's phase marks the layer dirty and schedules a repaint.
                image_ = std::make_unique<kit::AsyncImage>([this] { changed(); });
                // Off screen the address is only kept; the appear handler starts the load later.
                if (onScreen_) image_->setUrl(QUrl(url_), picturePixels());
            }
        }
        changed();
    }

    const kit::AsyncImage* image() const { return image_.get(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const double dpr = targetPixelRatio(p);
        // Drawn once into a layer; repaints of the row only copy it.
        if (layerDirty_ || layer_.image().devicePixelRatio() != dpr) {
            layer_.setContent(size(), dpr, [this, dpr](QPainter& lp) { draw(lp, dpr); });
            layerDirty_ = false;
        }
        layer_.paint(p, QPointF(0, 0));
    }

private:
    // The avatar's square in pixels of the window it is shown in: the picture
    // is decoded to that size and never held larger.
    QSize picturePixels() const {
        // Rounded up so the decoded picture is never smaller than the drawn square: 48 pixels at
        // ratio 1.5, 40 at ratio 1.25.
        const int side = int(std::ceil(AvatarRowView::avatarSize * devicePixelRatioF()));
        return QSize(side, side);
    }

    void changed() {
        layerDirty_ = true;
        update();
    }

    void draw(QPainter& p, double dpr) {
        const double m = AvatarRowView::ringOverflow, s = AvatarRowView::avatarSize;
        const QRectF square(m, m, s, s);
        // Only a loaded picture is drawn; a picture that is loading, has failed or has no address
        // shows the initials disc instead.
        if (image_ && image_->phase() == kit::ImagePhase::success) {
            p.save();
            QPainterPath clip;
            clip.addEllipse(square);
            // Clipped to the inscribed circle, so the square picture shows as a disc under the
            // ring.
            p.setClipPath(clip);
            p.drawImage(square, coveringImage(dpr));
            p.restore();
        } else {
            drawInitialsCircle(p, square, initials_, initialsBackgroundColor(), initialsTextColor());
        }
        drawRing(p, square, AvatarRowView::borderWidth);
    }

private:
    // The picture scaled once to cover the square at this pixel ratio.
    const QImage& coveringImage(double dpr) {
        const QImage& source = image_->image();
        // Rescales only when the source image or the pixel ratio changes; cacheKey identifies the
        // image data.
        if (scaledKey_ != source.cacheKey() || scaledRatio_ != dpr) {
            const double s = AvatarRowView::avatarSize;
            const QRectF crop = coverSource(source.size(), QSizeF(s, s));
            // Rounded to the nearest pixel: 32 points at ratio 2 give 64 by 64.
            const int pixels = int(std::lround(s * dpr));
            // The crop already has the square's aspect, so scaling it while ignoring aspect does
            // not distort it.
            scaled_ = source.copy(crop.toAlignedRect())
                          .scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            scaled_.setDevicePixelRatio(dpr);
            scaledKey_ = source.cacheKey();
            scaledRatio_ = dpr;
        }
        return scaled_;
    }

    // The centred part of an image of `imageSize` that, scaled to cover
    // `target` with its aspect kept, fills it exactly.
    static QRectF coverSource(QSize imageSize, QSizeF target) {
        // The larger ratio makes the scaled image cover both sides. For a 200 by 100 image into 32
        // by 32, scale is max(0.16, 0.32) = 0.32, the shown part is 100 by 100, and the crop
        // starts at (50, 0).
        const double scale = std::max(target.width() / imageSize.width(), target.height() / imageSize.height());
        const QSizeF shown(target.width() / scale, target.height() / scale);
        return QRectF((imageSize.width() - shown.width()) / 2, (imageSize.height() - shown.height()) / 2,
                      shown.width(), shown.height());
    }

    QString initials_;
    QString url_;
    std::unique_ptr<kit::AsyncImage> image_;
    bool onScreen_ = false;
    QImage scaled_;
    qint64 scaledKey_ = 0;
    double scaledRatio_ = 0;
    kit::FlattenedLayer layer_;
    bool layerDirty_ = true;
};

// "+N": a white disc with the count of attendees left out, ringed like the avatars.
class OverflowBadge : public QWidget {
public:
    explicit OverflowBadge(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const double side = AvatarRowView::avatarSize + 2 * AvatarRowView::ringOverflow;
        setFixedSize(int(side), int(side));
        kit::setAccessibilityIdentifier(this, "AttendeeOverflowBadge");
        kit::setAccessibilityGrouping(this, kit::AccessibilityChildren::ignore);
    }

    void setCount(int count) {
        // The same count gives the same text, which leaves the cached layer and the accessible
        // label alone.
        const QString text = QStringLiteral("+%1").arg(count);
        if (text == text_) return;
        text_ = text;
        kit::setAccessibilityLabel(this, text_);
        layerDirty_ = true;
        update();
    }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const double dpr = targetPixelRatio(p);
        if (layerDirty_ || layer_.image().devicePixelRatio() != dpr) {
            layer_.setContent(size(), dpr, [this](QPainter& lp) { draw(lp); });
            layerDirty_ = false;
        }
        layer_.paint(p, QPointF(0, 0));
    }

private:
    void draw(QPainter& p) {
        const double m = AvatarRowView::ringOverflow, s = AvatarRowView::avatarSize;
        const QRectF square(m, m, s, s);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(square);
        p.setPen(toQColor(OrbColors::state7TextColor()));
        p.setFont(kit::systemFont(12, QFont::DemiBold));
        p.drawText(square, Qt::AlignCenter | Qt::TextSingleLine, text_);
        drawRing(p, square, AvatarRowView::borderWidth);
    }

    kit::FlattenedLayer layer_;
    bool layerDirty_ = true;
private:
    QString text_;
};

AvatarRowView::AvatarRowView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    badge_ = new OverflowBadge(this);
    badge_->hide();
    // With no attendees yet, the row is 2 by 34: the frame is empty but the ring margin remains.
    relayout();
}

AvatarRowView::~AvatarRowView() = default;

QFont AvatarRowView::initialsFont() { return kit::systemFont(12, QFont::DemiBold); }
double AvatarRowView::initialsPixelSize(double size) { return size * 0.4; }

double AvatarRowView::totalWidth(std::size_t n) {
    // The badge counts as one more disc. 3 attendees give 32 + 2 × 24 = 80; 10 give eight avatars
    // plus the badge, 32 + 8 × 24 = 224.
    const std::size_t m = n > std::size_t(maxVisible) ? std::size_t(maxVisible) + 1 : n;
    if (m == 0) return 0;
    return avatarSize + double(m - 1) * (avatarSize - overlap);
}

int AvatarRowView::visibleAvatarCount() const { return int(std::min(attendees_.size(), std::size_t(maxVisible))); }

int AvatarRowView::overflowCount() const {
    // 11 attendees give 3; 8 or fewer give 0.
    return attendees_.size() > std::size_t(maxVisible) ? int(attendees_.size()) - maxVisible : 0;
}

QWidget* AvatarRowView::avatarAt(int position) const {
    // Any position outside the current avatars answers null.
    return position >= 0 && position < int(avatars_.size()) ? avatars_[std::size_t(position)] : nullptr;
}

std::optional<kit::ImagePhase> AvatarRowView::picturePhase(int position) const {
    if (position < 0 || position >= int(avatars_.size())) return std::nullopt;
    const kit::AsyncImage* image = avatars_[std::size_t(position)]->image();
    // An avatar with no picture address has no image object, and so no phase.
    if (!image) return std::nullopt;
    return image->phase();
}

std::optional<QSize> AvatarRowView::pictureSize(int position) const {
    // Only a finished load has a size. picturePhase also rejects out-of-range positions, which
    // keeps the index below valid.
    if (picturePhase(position) != kit::ImagePhase::success) return std::nullopt;
    return avatars_[std::size_t(position)]->image()->image().size();
}

void AvatarRowView::setAttendees(const std::vector<OrbAttendee>& attendees) {
    attendees_ = attendees;
    const int k = visibleAvatarCount();
    // Positions beyond the new count leave the tree with their loads.
    while (int(avatars_.size()) > k) {
        delete avatars_.back();
        avatars_.pop_back();
    }
    while (int(avatars_.size()) < k) {
        auto* avatar = new AvatarView(this);
        avatars_.push_back(avatar);
        // A child added to a widget that is already shown stays hidden until it is shown, so new
        // avatars are shown here; in a hidden row they appear along with it.
        if (isVisible()) avatar->show();
    }
    // Each kept view compares initials and address itself, so positions that did not change do no
    // work.
    for (int i = 0; i < k; ++i) avatars_[std::size_t(i)]->setAttendee(attendees_[std::size_t(i)]);
    if (const int overflow = overflowCount(); overflow > 0) {
        badge_->setCount(overflow);
        badge_->show();
    } else {
        badge_->hide();
    }
    relayout();
}

void AvatarRowView::relayout() {
    const double step = avatarSize - overlap;
    for (std::size_t i = 0; i < avatars_.size(); ++i) avatars_[i]->move(int(std::lround(double(i) * step)), 0);
    // The badge's slot is fixed after the eighth avatar, at 8 × 24 = 192. It is shown only with
    // more than eight attendees, so all eight slots before it are filled then.
    badge_->move(int(std::lround(double(maxVisible) * step)), 0);
    // Sibling order is drawing order: the badge at the back, the first avatar in front.
    badge_->lower();
    // Raising from last to first leaves the first avatar on top, so each disc covers the left 8
    // points of the one after it.
    for (std::size_t i = avatars_.size(); i-- > 0;) avatars_[i]->raise();
    const double w = totalWidth();
    // The widget adds the ring margin on both sides: 3 attendees give 80 + 2 = 82 by 34.
    resize(int(std::lround(w + 2 * ringOverflow)), int(std::lround(avatarSize + 2 * ringOverflow)));
    // Applying the saved origin again keeps the frame where it was after the resize.
    placeFrame(frameOrigin_);
}

void AvatarRowView::placeFrame(QPointF origin) {
    frameOrigin_ = origin;
    // The widget starts ringOverflow up and to the left of the frame: a frame origin of (10, 20)
    // puts the widget at (9, 19).
    move(int(std::lround(origin.x() - ringOverflow)), int(std::lround(origin.y() - ringOverflow)));
}

// The frame is 32 tall and excludes the ring margin, with the width totalWidth() gives for the
// current attendees.
QRectF AvatarRowView::frame() const { return QRectF(frameOrigin_, QSizeF(totalWidth(), avatarSize)); }

}  // namespace orb

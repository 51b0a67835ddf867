/*
 * Slides a child view sideways by animating an offset from its home x; every offset change moves
 * the view through apply. insert jumps the offset to the distance to the parent's right edge and
 * animates it to zero; remove animates it back out, then deletes the view.
 */
#include "views/kit/MoveTransition.h"

#include <QPointer>

#include "views/kit/FractionalPosition.h"

namespace orb::kit {

MoveTransition* MoveTransition::of(QWidget* view) {
    // One transition per view: a direct child already present is reused.
    if (auto* existing = view->findChild<MoveTransition*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new MoveTransition(view);
}

MoveTransition::MoveTransition(QWidget* view) : QObject(view), view_(view), home_(view->pos()) {
    offset_.setOnChange([this] { apply(); });
}

double MoveTransition::distance() const {
    // From the view's home to just beyond the parent's right edge.
    const QWidget* parent = view_->parentWidget();
    // Without a parent the edge is the view's own right side: home x 40 and width 100 give 140, a
    // distance of 100.
    const int edge = parent ? parent->width() : home_.x() + view_->width();
    return std::max(0, edge - home_.x());
}

void MoveTransition::apply() {
    moveFractionally(view_, QPointF(home_.x() + offset_.value(), home_.y()));
}

void MoveTransition::insert(QPoint home) {
    home_ = home;
    removing_ = false;
    // Jumps out first, so set(0) animates in from the edge.
    offset_.setImmediately(distance());
    apply();
    offset_.set(0);
}

void MoveTransition::setHome(QPoint home) {
    home_ = home;
    apply();
}

void MoveTransition::remove(std::function<void()> removed) {
    removing_ = true;
    QPointer<QWidget> view(view_);
    offset_.set(distance(), [view, removed = std::move(removed)] {
        if (removed) removed();
        // The guard covers the view being deleted during the slide.
        if (view) view->deleteLater();
    });
}

}  // namespace orb::kit

/*
 * Tracks a widget's on-screen state through its Show and Hide events, comparing isVisible() with
 * the last recorded value so the handlers fire only on a real change.
 */
#include "views/kit/ViewLifecycle.h"

#include <QEvent>

namespace orb::kit {

ViewLifecycle* ViewLifecycle::of(QWidget* view) {
    // Only direct children are searched, so a watcher on a nested child is never reused for this
    // view, and a second call to of() returns the first watcher.
    if (auto* existing = view->findChild<ViewLifecycle*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new ViewLifecycle(view);
}

ViewLifecycle::ViewLifecycle(QWidget* view) : QObject(view), view_(view) {
    view->installEventFilter(this);
    onScreen_ = view->isVisible();
}

ViewLifecycle::~ViewLifecycle() {
    // Destroyed with the view: a view that goes while shown disappears.
    if (onScreen_ && onDisappear_) onDisappear_();
}

bool ViewLifecycle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        update();
    return false;
}

void ViewLifecycle::update() {
    const bool now = view_->isVisible();
    if (now == onScreen_) return;
    onScreen_ = now;
    if (now && onAppear_) onAppear_();
    if (!now && onDisappear_) onDisappear_();
}

}  // namespace orb::kit

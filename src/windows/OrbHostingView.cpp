/*
 * Reparents the root view to this host and keeps the root view's geometry equal to the host's
 * rect, both at construction and after every resize.
 */
#include "windows/OrbHostingView.h"

namespace orb {

OrbHostingView::OrbHostingView(QWidget* rootView, QWidget* parent) : QWidget(parent), rootView_(rootView) {
    setObjectName(QStringLiteral("OrbHostingView"));
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    if (rootView_) {
        rootView_->setParent(this);
        rootView_->setGeometry(rect());
        rootView_->show();
    }
}

void OrbHostingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (rootView_) rootView_->setGeometry(rect());
}

}  // namespace orb

/*
 * Picks a layout view from the controller's model, builds it inside content_ and slides it in
 * while the previous one slides out. evaluate runs on every controller signal. The same layout is
 * updated in place. A different one is built at once, or, within a frame of the last rebuild,
 * waits for onFrameAfterRebuild with the latest animation curve. Tooltip requests from the views
 * pass through tooltipRequested and tooltipReleased. The hovered view that asked is watched, so
 * its hiding or destruction drops the tooltip.
 */
#include "views/OrbRootView.h"

#include <cmath>
#include <utility>

#include <QEvent>
#include <QVariant>

#include "controller/OrbController.h"
#include "views/BackToBackPanelView.h"
#include "views/CrescentOrbView.h"
#include "views/ExpandedOrbView.h"
#include "views/PanelOrbView.h"
#include "views/kit/FractionalPosition.h"
#include "views/kit/InteractiveView.h"
#include "views/kit/MoveTransition.h"

namespace orb {
namespace {

// The stack's slots, back to front: crescent, expanded, panel. A view sliding
// out keeps its slot's place, so a panel leaves above an expanded orb coming in.
constexpr const char* kSlotProperty = "orbLayoutSlot";

// The slot is stored under kSlotProperty: crescent 0, expanded 1, and both panel kinds 2, so the
// two panels share one slot.
int slotOf(OrbRootView::LayoutChoice choice) {
    switch (choice) {
        case OrbRootView::LayoutChoice::crescent:
            return 0;
        case OrbRootView::LayoutChoice::expanded:
            return 1;
        case OrbRootView::LayoutChoice::backToBackPanel:
        case OrbRootView::LayoutChoice::panel:
            break;
    }
    return 2;
}

}  // namespace

OrbRootView::LayoutChoice OrbRootView::chooseLayout(const OrbViewModel& model) {
    // A panel-kind state becomes the back-to-back panel only in the back-to-back scheduled state
    // with backToBackContent present, which updateLayoutView reads without a check for that
    // choice.
    switch (orb::layout(model.state)) {
        case OrbLayoutKind::crescent:
            return LayoutChoice::crescent;
        case OrbLayoutKind::expanded:
            return LayoutChoice::expanded;
        case OrbLayoutKind::panel:
            break;
    }
    if (model.state == OrbState::panelScheduledBackToBack && model.backToBackContent)
        return LayoutChoice::backToBackPanel;
    return LayoutChoice::panel;
}

OrbRootView::OrbRootView(std::shared_ptr<OrbController> controller, std::shared_ptr<Scheduler> scheduler,
                         QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), scheduler_(std::move(scheduler)) {
    // The default handlers hold a weak pointer, so a tooltip call after the controller is gone
    // does nothing.
    std::weak_ptr<OrbController> weak = controller_;
    showTooltip_ = [weak](const std::string& text, Rect frame) {
        if (auto c = weak.lock()) c->showTooltip(text, frame);
    };
    hideTooltip_ = [weak] {
        if (auto c = weak.lock()) c->hideTooltip();
    };
    content_ = new QWidget(this);
    content_->setGeometry(rect());
    // Only content_ moves with the shake; the layout views keep their home positions inside it.
    shake_.setOnChange([this] { kit::moveFractionally(content_, QPointF(shake_.value(), 0)); });

    // All four signals lead to the same full evaluation, and each one counts once in evaluations_.
    auto onChange = [this] { evaluate(); };
    modelConnection_ = controller_->modelChanged.connect(onChange);
    shakeConnection_ = controller_->shakeOffsetChanged.connect(onChange);
    iconConnection_ = controller_->primaryButtonIconOverrideChanged.connect(onChange);
    tooltipConnection_ = controller_->primaryButtonTooltipOverrideChanged.connect(onChange);
    evaluate();
    // The first view is built before anything is shown: the next change need not wait for a frame.
    rebuiltThisFrame_.reset();
}

// Clearing the owner also removes the event filter and the destroyed connection, so the owner's
// end later in teardown reaches no member of this view.
OrbRootView::~OrbRootView() {
    // The layout views go after this body: their end is no request of ours.
    setTooltipOwner(nullptr);
}

void OrbRootView::setTooltipHandlers(ShowTooltip show, HideTooltip hide) {
    showTooltip_ = std::move(show);
    hideTooltip_ = std::move(hide);
    updateLayoutView();
}

void OrbRootView::tooltipRequested(const std::string& text, Rect frame) {
    // The owner is whatever reportingHover names; a null owner means nothing is watched.
    setTooltipOwner(kit::InteractiveView::reportingHover());
    tooltipShown_ = true;
    if (showTooltip_) showTooltip_(text, frame);
}

void OrbRootView::tooltipReleased() {
    setTooltipOwner(nullptr);
    tooltipShown_ = false;
    if (hideTooltip_) hideTooltip_();
}

void OrbRootView::dropTooltip() {
    // Guarded by tooltipShown_, so hide is sent once per shown tooltip and never when none is
    // shown.
    if (tooltipShown_) tooltipReleased();
}

void OrbRootView::setTooltipOwner(QWidget* owner) {
    // Same owner: the filter and the connection already in place stay.
    if (owner == tooltipOwner_) return;
    if (tooltipOwner_) tooltipOwner_->removeEventFilter(this);
    disconnect(ownerDestroyed_);
    tooltipOwner_ = owner;
    if (!owner) return;
    owner->installEventFilter(this);
    // The connection is kept so the next owner change can cut it.
    ownerDestroyed_ = connect(owner, &QObject::destroyed, this, [this] { dropTooltip(); });
}

bool OrbRootView::eventFilter(QObject* watched, QEvent* event) {
    // Hidden itself or with a view that holds it, while this view stays (the
    // window going away at the end is no request).
    if (watched == tooltipOwner_ && event->type() == QEvent::Hide && isVisible()) dropTooltip();
    return QWidget::eventFilter(watched, event);
}

void OrbRootView::leaveEvent(QEvent* event) {
    // Only while visible, so the window itself going away sends no hide request.
    if (isVisible()) dropTooltip();
    QWidget::leaveEvent(event);
}

void OrbRootView::evaluate() {
    ++evaluations_;
    const LayoutChoice choice = chooseLayout(controller_->model());
    // Same layout cancels any deferred rebuild, because the newest model no longer needs it.
    // Example: crescent, then panel, then crescent, all within the frame after a rebuild, ends
    // with the crescent view updated, not rebuilt.
    if (current_ && choice == choice_) {
        rebuildPending_ = false;
        pendingCurve_.reset();
        updateLayoutView();
    } else if (current_ && rebuiltThisFrame_.isActive()) {
        // The newest layout is built at the next frame, along the animation
        // of the latest change that asked for one.
        rebuildPending_ = true;
        // Only a change made inside an animation transaction replaces the saved curve; a change
        // outside one keeps the earlier change's curve.
        if (auto curve = AnimationTransaction::current()) pendingCurve_ = std::move(curve);
    } else {
        rebuild(choice);
    }
    // The shake is set on every evaluation, whichever branch ran.
    shake_.set(controller_->shakeOffset());
}

void OrbRootView::rebuild(LayoutChoice choice) {
    // Another layout view: the old one slides out to the right edge, the
    // new one in from it, along the animation now running (at once outside one).
    if (current_) {
        // The tooltip is hidden first when the view that asked for it lies inside the leaving
        // layout view.
        if (tooltipOwner_ && current_->isAncestorOf(tooltipOwner_)) dropTooltip();
        retire(current_);
    }
    choice_ = choice;
    // choice_ must be set before this call, because makeLayoutView calls updateLayoutView, which
    // casts current_ by choice_.
    current_ = makeLayoutView(choice);
    current_->setProperty(kSlotProperty, slotOf(choice));
    stackBySlot();
    current_->show();
    // The view is stacked by slot first, then insert moves it to homeOf: against the right edge,
    // centred vertically.
    kit::MoveTransition::of(current_)->insert(homeOf(current_));
    // Replacing the subscription restarts the one-frame wait; onFrameAfterRebuild runs on the next
    // frame tick.
    rebuiltThisFrame_ = kit::FrameClock::current().subscribe([this](double) { onFrameAfterRebuild(); });
}

void OrbRootView::onFrameAfterRebuild() {
    // Nothing waited, so the subscription ends and the next change may rebuild at once.
    if (!rebuildPending_) {
        rebuiltThisFrame_.reset();
        return;
    }
    rebuildPending_ = false;
    // The saved curve, if any, becomes the running animation for the update or rebuild below and
    // is cleared for the next wait.
    AnimationTransaction::Scope scope(std::exchange(pendingCurve_, std::nullopt));
    const LayoutChoice choice = chooseLayout(controller_->model());
    // The layout went back to the current one, so it is updated in place and the wait ends.
    // Otherwise rebuild subscribes again, so at most one more rebuild follows per frame.
    if (choice == choice_) {
        updateLayoutView();
        rebuiltThisFrame_.reset();
    } else {
        rebuild(choice);
    }
}

void OrbRootView::retire(QWidget* view) {
    // One view sliding out per slot: one still on its way out of this slot
    // has been replaced twice over and goes at once.
    const QVariant slot = view->property(kSlotProperty);
    // Any other child in the same slot is an older view still sliding out. It is hidden, stripped
    // of its slot so stackBySlot skips it, and deleted later.
    for (QObject* child : content_->children()) {
        auto* other = qobject_cast<QWidget*>(child);
        if (!other || other == view || other->property(kSlotProperty) != slot) continue;
        other->hide();
        other->setProperty(kSlotProperty, QVariant());
        other->deleteLater();
    }
    kit::MoveTransition::of(view)->remove();
}

QWidget* OrbRootView::makeLayoutView(LayoutChoice choice) {
    QWidget* view = nullptr;
    switch (choice) {
        case LayoutChoice::crescent:
            view = new CrescentOrbView({}, content_);
            // The crescent is sized from its own hint here.
            view->resize(view->sizeHint());
            break;
        case LayoutChoice::expanded:
            view = new ExpandedOrbView(content_);
            break;
        case LayoutChoice::backToBackPanel:
            view = new BackToBackPanelView(scheduler_, {}, content_);
            break;
        case LayoutChoice::panel:
            view = new PanelOrbView(scheduler_, {}, content_);
            break;
    }
    current_ = view;
    updateLayoutView();
    return view;
}

// Hands the layout view in place its arguments, read from the controller now.
void OrbRootView::updateLayoutView() {
    if (!current_) return;
    const OrbViewModel& model = controller_->model();
    std::weak_ptr<OrbController> weak = controller_;
    // Each call builds fresh callbacks. Actions reach the controller only while it lives; tooltip
    // calls go through this view so it can track the owner.
    auto onAction = [weak](OrbAction action) {
        if (auto c = weak.lock()) c->handleAction(action);
    };
    OnShowTooltip onShowTooltip = [this](const std::string& text, Rect frame) { tooltipRequested(text, frame); };
    OnHideTooltip onHideTooltip = [this] { tooltipReleased(); };
    switch (choice_) {
        case LayoutChoice::crescent:
            static_cast<CrescentOrbView*>(current_)->setOnAction(onAction);
            break;
        case LayoutChoice::expanded: {
            auto* view = static_cast<ExpandedOrbView*>(current_);
            ExpandedOrbView::Content content;
            content.kind = model.expandedKind;
            content.primaryIcon = controller_->effectivePrimaryButtonIcon();
            content.splitButtons = model.splitButtons;
            content.isLoading = model.isActionInFlight;
            content.primaryTooltipText = controller_->effectivePrimaryButtonTooltip();
            view->setOnAction(onAction);
            view->setOnShowTooltip(onShowTooltip);
            view->setOnHideTooltip(onHideTooltip);
            view->setContent(std::move(content));
            break;
        }
        case LayoutChoice::backToBackPanel: {
            BackToBackPanelView::Fields fields;
            // chooseLayout picks this layout only when backToBackContent is set.
            fields.content = *model.backToBackContent;
            fields.splitButtons = model.splitButtons;
            fields.onAction = onAction;
            fields.isLoading = model.isActionInFlight;
            fields.onShowTooltip = onShowTooltip;
            fields.onHideTooltip = onHideTooltip;
            static_cast<BackToBackPanelView*>(current_)->setFields(std::move(fields));
            break;
        }
        case LayoutChoice::panel: {
            PanelOrbView::Fields fields;
            fields.panelContent = model.panelContent;
            fields.expandedKind = model.expandedKind;
            fields.primaryIcon = controller_->effectivePrimaryButtonIcon();
            fields.splitButtons = model.splitButtons;
            fields.showsDismissButton = showsDismissButton(model.state);
            fields.panelStyle = panelStyle(model.state);
            fields.state = model.state;
            fields.onAction = onAction;
            fields.isLoading = model.isActionInFlight;
            fields.onShowTooltip = onShowTooltip;
            fields.onHideTooltip = onHideTooltip;
            static_cast<PanelOrbView*>(current_)->setFields(std::move(fields));
            break;
        }
    }
}

void OrbRootView::stackBySlot() {
    // Raising in slot order keeps the order among equal slots (the newest last).
    const QObjectList children = content_->children();
    // Slots 0 to 2 in turn: each raise puts a view on top, so slot 2 ends frontmost and views
    // within a slot keep their order, the newest last.
    for (int slot = 0; slot <= 2; ++slot)
        for (QObject* child : children)
            if (auto* view = qobject_cast<QWidget*>(child);
                view && view->property(kSlotProperty) == QVariant(slot))
                view->raise();
}

QPoint OrbRootView::homeOf(const QWidget* view) const {
    // Against the right edge, centred vertically.
    return QPoint(content_->width() - view->width(),
                  int(std::lround((content_->height() - view->height()) / 2.0)));
}

void OrbRootView::placeAll() {
    content_->resize(width(), height());
    kit::moveFractionally(content_, QPointF(shake_.value(), 0));
    const QObjectList children = content_->children();
    for (QObject* child : children) {
        auto* view = qobject_cast<QWidget*>(child);
        // Every child, views still sliding out included, gets a new home for the new size.
        if (view) kit::MoveTransition::of(view)->setHome(homeOf(view));
    }
}

void OrbRootView::resizeEvent(QResizeEvent*) { placeAll(); }

}  // namespace orb

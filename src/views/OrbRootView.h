#pragma once
// Before any Qt header: Qt defines `emit` as a macro.
#include "controller/Signal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "model/AnimationCurve.h"
#include "model/Geometry.h"
#include "model/OrbViewModel.h"
#include "platform/Scheduler.h"
#include "views/kit/Animated.h"

namespace orb {

class OrbController;

// The whole content of the orb window: the one layout view that fits the
// controller's state, against the right edge, shifted by the shake offset.
// Layout views slide in from and out to the right edge along the animation
// of the state change. The only view that reads the controller; it redraws
// when the model, the shake offset or the primary-button overrides change.
// However fast the changes come, it builds a new layout view at most once per
// frame (the newest layout wins) and keeps at most one view sliding out per slot.
//
// A tooltip outlives no hover: the root view hides it when the pointer leaves
// the view, and when the button whose hover asked for it leaves the tree (its
// layout view is replaced, the button is removed or hidden) without reporting
// the end of its hover, as a loading button cannot.
class OrbRootView : public QWidget {
public:
    enum class LayoutChoice { crescent, expanded, backToBackPanel, panel };
    // Which layout view a model is drawn with.
    static LayoutChoice chooseLayout(const OrbViewModel& model);

    using ShowTooltip = std::function<void(const std::string& text, Rect buttonFrame)>;
    using HideTooltip = std::function<void()>;

    // The panels' one-second ticks read wall-clock time from `scheduler`.
    OrbRootView(std::shared_ptr<OrbController> controller, std::shared_ptr<Scheduler> scheduler,
                QWidget* parent = nullptr);
    ~OrbRootView() override;

    // Where tooltip requests go; by default the controller's showTooltip and
    // hideTooltip. Empty handlers send them nowhere.
    void setTooltipHandlers(ShowTooltip show, HideTooltip hide);

    // The layout view in place (not one sliding out) and its kind.
    QWidget* layoutView() const { return current_; }
    LayoutChoice layoutChoice() const { return choice_; }
    // The horizontal shift drawn now.
    double drawnShakeOffset() const { return shake_.value(); }
    // How often the content was evaluated (each observed change once).
    int evaluationCount() const { return evaluations_; }

    // The view whose hover asked for the tooltip now shown (null: none, or
    // the request came from no hoverable view).
    QWidget* tooltipOwner() const { return tooltipOwner_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void evaluate();
    void rebuild(LayoutChoice choice);
    void onFrameAfterRebuild();
    void retire(QWidget* view);
    QWidget* makeLayoutView(LayoutChoice choice);
    void updateLayoutView();
    void placeAll();
    void stackBySlot();
    QPoint homeOf(const QWidget* view) const;
    void tooltipRequested(const std::string& text, Rect frame);
    void tooltipReleased();
    // Hides the tooltip the views asked for, if one is shown.
    void dropTooltip();
    void setTooltipOwner(QWidget* owner);

    std::shared_ptr<OrbController> controller_;
    std::shared_ptr<Scheduler> scheduler_;
    ShowTooltip showTooltip_;
    HideTooltip hideTooltip_;
    bool tooltipShown_ = false;
    QPointer<QWidget> tooltipOwner_;
    QMetaObject::Connection ownerDestroyed_;
    QWidget* content_ = nullptr;  // shifted by the shake; holds the layout views
    QWidget* current_ = nullptr;
    LayoutChoice choice_ = LayoutChoice::crescent;
    kit::Animated<double> shake_;
    int evaluations_ = 0;
    // Active from a rebuild until a frame has passed; a layout change meanwhile waits for that frame.
    kit::FrameClock::Subscription rebuiltThisFrame_;
    bool rebuildPending_ = false;
    std::optional<AnimationCurve> pendingCurve_;  // the animation of the latest change that waits
    Connection modelConnection_, shakeConnection_, iconConnection_, tooltipConnection_;
};

}  // namespace orb

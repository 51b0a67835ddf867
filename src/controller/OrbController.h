#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "controller/Signal.h"
#include "ipc/IPCBroadcasting.h"
#include "model/OrbIcon.h"
#include "model/OrbState.h"
#include "model/OrbViewModel.h"
#include "platform/Animator.h"
#include "platform/OrbPlatformWindow.h"
#include "platform/OrbWindowResizing.h"
#include "platform/Scheduler.h"
#include "platform/TooltipWindow.h"
#include "wire/IPCMessages.h"

namespace orb {

// The one object between the host link and the views: owns the view model,
// the meeting ids and the host's overrides, the single pending one-shot
// timer, and the one path by which the state changes. Main thread only.
//
// Observable per property: each property below has its own change signal. A
// write that leaves the value equal emits nothing; every write of `model`
// emits (it has no equality).
class OrbController : public std::enable_shared_from_this<OrbController> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    enum class OrbLogLevel { debug, info, warn, error };

    // Timers and delayed blocks hold the controller weakly, the shake's steps
    // and the hand-over of outgoing lines strongly, so it lives in a shared_ptr.
    static std::shared_ptr<OrbController> create(std::shared_ptr<Scheduler> scheduler,
                                                 std::shared_ptr<Animator> animator);
    OrbController(Passkey, std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Animator> animator);
    OrbController(const OrbController&) = delete;
    OrbController& operator=(const OrbController&) = delete;

    // What the views draw.
    const OrbViewModel& model() const { return model_; }
    // Horizontal offset of the whole orb content in points; non-zero only during a shake.
    double shakeOffset() const { return shakeOffset_; }
    // True from the start of a state change until its animation is logically complete.
    bool isAnimating() const { return isAnimating_; }
    // The window controller, held weakly; empty when gone or never set.
    std::shared_ptr<OrbWindowResizing> windowResizer() const { return windowResizer_.lock(); }
    void setWindowResizer(std::weak_ptr<OrbWindowResizing> resizer);
    // The orb window, held weakly; the tooltip is placed beside it.
    std::shared_ptr<OrbPlatformWindow> orbWindow() const { return orbWindow_.lock(); }
    void setOrbWindow(std::weak_ptr<OrbPlatformWindow> window);
    // How the one tooltip window is made on the first request.
    void setTooltipWindowMaker(TooltipWindowMaker maker) { makeTooltipWindow_ = std::move(maker); }

    // The primary button as the host's overrides make it.
    OrbIcon effectivePrimaryButtonIcon() const;
    std::string effectivePrimaryButtonTooltip() const;

    Signal<> modelChanged;
    Signal<> shakeOffsetChanged;
    Signal<> isAnimatingChanged;
    Signal<> windowResizerChanged;
    Signal<> orbWindowChanged;
    // The host's overrides behind the two effective values.
    Signal<> primaryButtonIconOverrideChanged;
    Signal<> primaryButtonTooltipOverrideChanged;

    // The socket server, held weakly. Until it is set, outgoing lines are dropped.
    void setIPCServer(std::weak_ptr<IPCBroadcasting> server);

    // The pointer rests on a button: `buttonFrame` is in the orb window
    // content's coordinates (origin top-left, y downwards). The label goes
    // 8 points left of the button, centred on it.
    void showTooltip(std::string_view text, Rect buttonFrame);
    // The pointer left the button: the label fades out, and leaves the screen
    // unless another request comes within the fade.
    void hideTooltip();

    // A click (or the hover flag) reported by the views.
    void handleAction(const OrbAction& action);

    // Writes one telemetry event to the log and hands it to the host.
    void emitLog(OrbLogLevel level, std::string_view name,
                 std::optional<IPCLogContext> context = std::nullopt);

    // A state update from the host replaces everything the host controls.
    void handleStateUpdate(const IPCStateUpdate& update);
    // An error notice from the host: maybe a shake, a log line and an event.
    void handleError(const IPCErrorMessage& notice);
    void triggerShake();

private:
    // Changing the state.
    void transition(OrbState newState, std::string_view trigger);
    void setWindowWidth(double width);
    void shrinkWindowToCurrentLayout();

    // Buttons and local transitions.
    void handlePrimaryButton();
    void handleTopButton();
    void handleBottomButton();
    void handleDismiss();
    void handleUnhandledButton(std::string_view button);
    SplitButtonsModel inMeetingSplitButtons() const;
    void transitionToExpandedReady();
    void transitionToCrescentIdle();
    void recoverToIdle();
    void transitionToExpandedInMeeting();
    void transitionToExpandedInMeetingLocal();
    void startInMeetingAutoCollapseIfPaused();
    void transitionToConfirmEndCapture();

    // Telemetry and actions.
    IPCLogContext clickContext(std::string_view button) const;
    void sendIPCAction(IPCAction action, std::optional<std::string> meetingId = std::nullopt,
                       std::optional<std::string> calendarEventId = std::nullopt,
                       std::optional<std::string> nextMeetingId = std::nullopt,
                       std::optional<std::string> nextCalendarEventId = std::nullopt);
    void postBroadcast(std::string line);

    // The one-timer rule.
    void invalidatePendingTimer();
    void armTimer(double seconds, void (OrbController::*fire)());

    // Writes that notify.
    template <class F>
    void writeModel(F&& change);
    void setShakeOffset(double offset);
    void setIsAnimating(bool animating);
    void setPrimaryButtonOverrides(std::optional<std::string> icon, std::optional<std::string> tooltip);

    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<Animator> animator_;

    OrbViewModel model_;
    double shakeOffset_ = 0;
    std::weak_ptr<OrbWindowResizing> windowResizer_;
    std::weak_ptr<OrbPlatformWindow> orbWindow_;
    std::weak_ptr<IPCBroadcasting> ipcServer_;
    std::shared_ptr<Timer> collapseTimer_;
    bool isInMeetingContext_ = false;
    static constexpr double inMeetingAutoCollapseDelay = 10.0;
    TooltipWindowMaker makeTooltipWindow_;
    std::shared_ptr<TooltipWindow> tooltip_;  // made on the first request, kept
    bool tooltipShouldBeVisible_ = false;
    static constexpr double tooltipFadeDuration = 0.15;
    static constexpr double shrinkDelay = 0.2;
    std::optional<std::string> currentMeetingId_;
    std::optional<std::string> currentCalendarEventId_;
    std::optional<std::string> nextMeetingId_;
    std::optional<std::string> nextCalendarEventId_;
    std::optional<std::string> primaryButtonIconOverride_;
    std::optional<std::string> primaryButtonTooltipOverride_;
    bool isAnimating_ = false;
    // The width last asked of the window; the window controller creates the
    // window at the crescent's size.
    double requestedWindowWidth_;
};

// "debug", "info", "warn" or "error": the level as the host receives it.
std::string_view rawValue(OrbController::OrbLogLevel level);

}  // namespace orb

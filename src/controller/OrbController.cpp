/*
 * Keeps the orb's view model and moves it between states in response to two inputs: host messages
 * (state updates and errors) and the user's OrbActions. Every model change goes through
 * writeModel, which emits modelChanged. Every state move goes through transition, which logs the
 * move, resizes the window through the resizer and animates the state write. Outgoing actions and
 * log events are encoded as NDJSON lines and posted through the scheduler to the IPC server, which
 * is held weakly like the window and the resizer. One timer slot drives auto-collapse and
 * auto-dismiss, and each new timer cancels the last one.
 */
#include "controller/OrbController.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "controller/OrbEvents.h"
#include "log/Log.h"
#include "model/OrbAnimation.h"

namespace orb {

namespace {

using Level = OrbController::OrbLogLevel;

// Every window size the controller asks for has this height; only the width follows the layout.
constexpr double kWindowHeight = 128;
constexpr double kShakeAmplitude = 8;
// Each shake step animates for this many seconds, and the next step starts this much later, so the
// five steps span 0.25 s.
constexpr double kShakeStep = 0.05;
// Seconds before an expanded-ready orb collapses back to the idle crescent if nothing else happens
// first.
constexpr double kExpandedReadyCollapseDelay = 2.5;
// Seconds a capture-intro panel stays up before it moves on to expanded-in-meeting.
constexpr double kCaptureIntroDelay = 4.0;
// Seconds before the detected and nobody-capturing panels dismiss themselves.
constexpr double kPanelAutoDismissDelay = 10.0;
// The scheduled-start panel dismisses this many seconds after the start; the next constant is the
// floor for that delay, so a start long past still leaves the panel up for one second.
constexpr double kScheduledStartGrace = 120.0;
constexpr double kMinimumDismissDelay = 1.0;
constexpr std::string_view kDefaultPrimaryTooltip = "Meet right now";
constexpr std::string_view kConfirmEndCaptureTitle =
    "Stop capturing and end this meeting for everyone?";

// States that share a layout share a width, so a move between them neither widens nor narrows the
// window.
double widthOf(OrbState state) { return windowSize(layout(state)).width; }

std::string text(std::string_view s) { return std::string(s); }

// The buttons the model starts with and that each state update falls back to: End Meeting on top,
// Pause Capture below.
SplitButtonsModel defaultSplitButtons() {
    return SplitButtonsModel{OrbIcon::system("stop.fill"), "End Meeting", false,
                             OrbIcon::waveform(),          "Pause Capture", false};
}

// Buttons of the end-capture confirmation panel: the top-button handler turns Confirm into
// endMeeting, and the bottom-button handler treats Cancel as a return to in-meeting.
SplitButtonsModel confirmationSplitButtons() {
    return SplitButtonsModel{OrbIcon::system("checkmark"), "Confirm", false,
                             OrbIcon::system("xmark"),     "Cancel",  false};
}

// warn has no level of its own in the local logger and is logged as error; the return after the
// switch covers values outside the enum.
LogLevel unifiedLogLevel(Level level) {
    switch (level) {
        case Level::debug: return LogLevel::debug;
        case Level::info: return LogLevel::info;
        case Level::warn:
        case Level::error: return LogLevel::error;
    }
    return LogLevel::error;
}

// "key=value" pairs sorted by key (byte order, which is code-point order for
// UTF-8), joined by one space; nothing quoted.
std::string contextText(const std::optional<IPCLogContext>& context) {
    // With no context the result is empty, so the local log line is the event name followed by a
    // space.
    if (!context) return {};
    // The sort works on a copy, so the caller's order, which goes out in the IPC message, is kept;
    // for example, b=2 then a=1 logs as "a=1 b=2", and equal keys keep their order.
    IPCLogContext sorted = *context;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [key, value] : sorted) {
        if (!out.empty()) out += ' ';
        out += key;
        out += '=';
        out += value;
    }
    return out;
}

// Adds the pair only when the value is present, so an absent id leaves no key rather than an empty
// value.
void addIfPresent(IPCLogContext& context, std::string_view key, const std::optional<std::string>& value) {
    if (value) context.emplace_back(text(key), *value);
}

// RFC 3339 internet date-time: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm),
// upper-case T and Z, every field in range, nothing around it.
enum class Fraction { required, forbidden };

// Gregorian rule: years divisible by 100 are leap years only when they are also divisible by 400,
// so 2000 is one and 1900 is not.
bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12; the range check below tests the month before calling this, and
// short-circuiting keeps the index in bounds.
int daysInMonth(int y, int m) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Days from 1970-01-01 to a proleptic Gregorian date.
long long daysFromCivil(int y, int m, int d) {
    // Counts years from March, so January and February belong to the year before and the leap day
    // falls at the year's end. Traced for year 1970, month 1, day 1: y becomes 1969, era 4, yoe
    // 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Floor division for negative years, because integer division truncates toward zero; year 0
    // with month 1 or 2 reaches this as -1.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // (153*mp + 2)/5 counts the days before March-based month mp; March 1 gives 0 here, and year
    // 2000, month 3, day 1 comes out as 11017 days overall.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // One 400-year era has 146097 days; subtracting 719468 puts the epoch at zero, as the trace
    // above shows.
    return era * 146097 + doe - 719468;
}

// Returns seconds since the Unix epoch in UTC, as a double, or nullopt unless the whole text is
// one date-time of the required shape.
std::optional<Date> parseInternetDateTime(std::string_view s, Fraction fraction) {
    std::size_t i = 0;
    auto isDigit = [&](std::size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
    // Reads exactly width digits at i and advances i past them; it returns false at the first
    // non-digit.
    auto number = [&](int width, int& out) {
        out = 0;
        for (int k = 0; k < width; ++k, ++i) {
            if (!isDigit(i)) return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    auto literal = [&](char c) {
        if (i >= s.size() || s[i] != c) return false;
        ++i;
        return true;
    };

    int year, month, day, hour, minute, second;
    // The fields are fixed-width, in order, so a one-digit month or a lower-case t fails here.
    if (!number(4, year) || !literal('-') || !number(2, month) || !literal('-') || !number(2, day) ||
        !literal('T') || !number(2, hour) || !literal(':') || !number(2, minute) || !literal(':') ||
        !number(2, second))
        return std::nullopt;

    double fractionSeconds = 0;
    if (literal('.')) {
        // A dot must be followed by at least one digit, and it is refused outright when the caller
        // forbids fractions.
        if (fraction == Fraction::forbidden || !isDigit(i)) return std::nullopt;
        long long nanos = 0;
        int kept = 0;
        for (; isDigit(i); ++i) {  // any number of digits; nanoseconds are kept
            if (kept < 9) {
                nanos = nanos * 10 + (s[i] - '0');
                ++kept;
            }
        }
        // Pads to nine digits, so ".5" gives 500000000 ns, which is 0.5 s; digits past the ninth
        // were read but dropped, not rounded.
        for (; kept < 9; ++kept) nanos *= 10;
        fractionSeconds = static_cast<double>(nanos) / 1e9;
    } else if (fraction == Fraction::required) {
        return std::nullopt;
    }

    int offsetSeconds = 0;
    // Z means UTC; otherwise a sign, two-digit hours, a colon and two-digit minutes must follow.
    if (!literal('Z')) {
        if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return std::nullopt;
        const int sign = s[i++] == '+' ? 1 : -1;
        int offsetHours, offsetMinutes;
        if (!number(2, offsetHours) || !literal(':') || !number(2, offsetMinutes)) return std::nullopt;
        if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        // The offset is subtracted below, so 12:00 at +02:00 becomes 10:00 UTC and an offset of
        // -05:30 adds 19800 s.
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    }
    // Any trailing text, even one space, rejects the whole string.
    if (i != s.size()) return std::nullopt;

    // Ranges are checked only after the full parse. Second 60 is refused, and the day is checked
    // against its month, so February 29 passes only in leap years.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;

    // The whole seconds are summed as long long before the fraction is added, which keeps the
    // integer part exact.
    const long long whole = daysFromCivil(year, month, day) * 86400LL + hour * 3600LL +
                            minute * 60LL + second - offsetSeconds;
    return static_cast<double>(whole) + fractionSeconds;
}

// The two formatters of the host's dates: with fractional seconds, then without.
std::optional<Date> parseISO8601Date(std::string_view s) {
    // A string with a fraction passes the first try; one without fails it and passes the second.
    // Both shapes are accepted and no other shape is.
    if (auto date = parseInternetDateTime(s, Fraction::required)) return date;
    return parseInternetDateTime(s, Fraction::forbidden);
}

// A picture address counts when the whole text is an RFC 3986 URI with a scheme.
std::optional<std::string> validURL(const std::optional<std::string>& s) {
    // Absent or empty text gives no address.
    if (!s || s->empty()) return std::nullopt;
    UriUriA uri;
    const char* errorPos = nullptr;
    const char* first = s->data();
    // The parse must consume the whole range, so a text that only begins with a URI fails.
    if (uriParseSingleUriExA(&uri, first, first + s->size(), &errorPos) != URI_SUCCESS)
        return std::nullopt;
    // A relative reference such as a bare path parses but has no scheme, and is refused.
    const bool hasScheme = uri.scheme.first != nullptr && uri.scheme.afterLast != uri.scheme.first;
    // The scheme flag is read before this frees what the successful parse allocated.
    uriFreeUriMembersA(&uri);
    if (!hasScheme) return std::nullopt;
    // The original text is returned unchanged, not a normalised form.
    return s;
}

}  // namespace

// Wire names of the log levels; the final return covers values outside the enum.
std::string_view rawValue(OrbController::OrbLogLevel level) {
    switch (level) {
        case Level::debug: return "debug";
        case Level::info: return "info";
        case Level::warn: return "warn";
        case Level::error: return "error";
    }
    return "error";
}

// MARK: creation and observable fields

std::shared_ptr<OrbController> OrbController::create(std::shared_ptr<Scheduler> scheduler,
                                                     std::shared_ptr<Animator> animator) {
    // Both collaborators are required, because the methods below call them without null checks.
    if (!scheduler || !animator) throw std::invalid_argument("OrbController needs a scheduler and an animator");
    return std::make_shared<OrbController>(Passkey{}, std::move(scheduler), std::move(animator));
}

// Starts as the idle crescent with paused capture, ready kind, default buttons and empty panel
// content. The requested width starts at the idle width, which later shrink checks compare
// against.
OrbController::OrbController(Passkey, std::shared_ptr<Scheduler> scheduler,
                             std::shared_ptr<Animator> animator)
    : scheduler_(std::move(scheduler)),
      animator_(std::move(animator)),
      requestedWindowWidth_(widthOf(OrbState::crescentIdle)) {
    model_.state = OrbState::crescentIdle;
    model_.captureMode = CaptureMode::paused;
    model_.expandedKind = ExpandedKind::ready;
    model_.splitButtons = defaultSplitButtons();
    model_.panelContent = PanelContentModel{"", std::string(), std::nullopt, std::nullopt};
    model_.backToBackContent = std::nullopt;
    model_.isActionInFlight = false;
}

// Emits modelChanged once per call, whether or not anything changed; batching several fields into
// one call gives observers a single update.
template <class F>
void OrbController::writeModel(F&& change) {
    change(model_);
    modelChanged.emit();
}

// Emits only on a real change, compared by exact equality.
void OrbController::setShakeOffset(double offset) {
    if (shakeOffset_ == offset) return;
    shakeOffset_ = offset;
    shakeOffsetChanged.emit();
}

void OrbController::setIsAnimating(bool animating) {
    if (isAnimating_ == animating) return;
    isAnimating_ = animating;
    isAnimatingChanged.emit();
}

void OrbController::setWindowResizer(std::weak_ptr<OrbWindowResizing> resizer) {
    // Counts as the same when neither pointer orders before the other (one owner, or both empty)
    // and both are equally expired; only a different target emits windowResizerChanged.
    const bool same = !windowResizer_.owner_before(resizer) && !resizer.owner_before(windowResizer_) &&
                      windowResizer_.expired() == resizer.expired();
    windowResizer_ = std::move(resizer);
    if (!same) windowResizerChanged.emit();
}

// Icon and tooltip are compared and emitted separately, so a change to one alone raises one
// signal.
void OrbController::setPrimaryButtonOverrides(std::optional<std::string> icon,
                                              std::optional<std::string> tooltip) {
    if (primaryButtonIconOverride_ != icon) {
        primaryButtonIconOverride_ = std::move(icon);
        primaryButtonIconOverrideChanged.emit();
    }
    if (primaryButtonTooltipOverride_ != tooltip) {
        primaryButtonTooltipOverride_ = std::move(tooltip);
        primaryButtonTooltipOverrideChanged.emit();
    }
}

// Held weakly, so broadcasts stop once the server is gone; setting it emits no signal.
void OrbController::setIPCServer(std::weak_ptr<IPCBroadcasting> server) { ipcServer_ = std::move(server); }

void OrbController::setOrbWindow(std::weak_ptr<OrbPlatformWindow> window) {
    const bool same = !orbWindow_.owner_before(window) && !window.owner_before(orbWindow_) &&
                      orbWindow_.expired() == window.expired();
    orbWindow_ = std::move(window);
    if (!same) orbWindowChanged.emit();
}

// MARK: tooltip

void OrbController::showTooltip(std::string_view text, Rect buttonFrame) {
    // Without a live window nothing is shown. The tooltip window is made once through
    // makeTooltipWindow_, then reused with new text.
    const auto window = orbWindow_.lock();
    if (!window) return;
    tooltipShouldBeVisible_ = true;
    if (tooltip_) {
        tooltip_->setText(text);
    } else {
        if (!makeTooltipWindow_) return;
        tooltip_ = makeTooltipWindow_(text);
        if (!tooltip_) return;
    }
    // Without a content height the tooltip keeps its old frame and is not brought forward.
    const auto contentHeight = window->contentHeight();
    if (!contentHeight) return;

    // The views report top-left frames; the window counts from its bottom-left.
    const Rect inWindow{{buttonFrame.origin.x, *contentHeight - (buttonFrame.origin.y + buttonFrame.size.height)},
                        buttonFrame.size};
    // Example: with content height 128, a button at top-left y 20 and height 30 lies at y 78 from
    // the bottom before conversion.
    const Rect onScreen = window->convertRectToScreen(inWindow);
    const Size size = tooltip_->frame().size;
    // The tooltip's right edge sits 8 points left of the button, and the tooltip is centred
    // vertically on it.
    const Point origin{onScreen.origin.x - size.width - 8,
                       onScreen.origin.y + onScreen.size.height / 2 - size.height / 2};
    // Alpha goes back to 1 in case a fade-out was still running.
    tooltip_->setFrame(Rect{origin, size}, true);
    tooltip_->setAlphaValue(1);
    tooltip_->orderFrontRegardless();
}

void OrbController::hideTooltip() {
    // With no tooltip yet there is nothing to hide, and the visibility flag is left as it is.
    if (!tooltip_) return;
    tooltipShouldBeVisible_ = false;
    // Only the last request counts: a show during the fade keeps the tooltip.
    std::weak_ptr<OrbController> weak = weak_from_this();
    // The closure holds the tooltip window strongly, so it lives until the fade ends; the
    // controller is held weakly, so if the controller is gone by then, the window is left as it
    // is.
    tooltip_->animateAlphaValue(0, tooltipFadeDuration, [weak, tooltip = tooltip_] {
        const auto self = weak.lock();
        if (self && !self->tooltipShouldBeVisible_) tooltip->orderOut();
    });
}

// An override names a system symbol, except "waveform", which maps to the custom waveform icon;
// without an override the icon follows the state.
OrbIcon OrbController::effectivePrimaryButtonIcon() const {
    if (primaryButtonIconOverride_) {
        return *primaryButtonIconOverride_ == "waveform" ? OrbIcon::waveform()
                                                         : OrbIcon::system(*primaryButtonIconOverride_);
    }
    return primaryButtonIcon(model_.state);
}

std::string OrbController::effectivePrimaryButtonTooltip() const {
    return primaryButtonTooltipOverride_.value_or(text(kDefaultPrimaryTooltip));
}

// MARK: the state-change path

void OrbController::transition(OrbState newState, std::string_view trigger) {
    // The old state is read before anything is written, because both the width comparison and the
    // from_state field need it.
    const OrbState oldState = model_.state;
    const double oldWidth = widthOf(oldState);
    const double newWidth = widthOf(newState);

    emitLog(Level::info, OrbEvent::stateTransition,
            IPCLogContext{{"from_state", text(rawValue(oldState))},
                          {"to_state", text(rawValue(newState))},
                          {"layout", text(name(layout(newState)))},
                          {"trigger", text(trigger)}});
    // Cleared by the animation's completion, if the controller still exists then.
    setIsAnimating(true);

    // Widen before the new layout slides in; narrow only once the old one has slid out.
    if (newWidth > oldWidth) setWindowWidth(newWidth);
    // The state write runs inside the spring animation, so the views animate to the new layout.
    animator_->withAnimation(
        OrbAnimation::stateTransitionSpring(),
        [this, newState] { writeModel([newState](OrbViewModel& m) { m.state = newState; }); },
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->setIsAnimating(false);
        });
    // Example: moving from a wider expanded layout back to the crescent keeps the window wide for
    // shrinkDelay seconds, then narrows it; equal widths change nothing.
    if (newWidth < oldWidth) {
        scheduler_->after(shrinkDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->shrinkWindowToCurrentLayout();
        });
    }
}

void OrbController::setWindowWidth(double width) {
    // With no resizer, neither the window nor requestedWindowWidth_ changes.
    auto resizer = windowResizer_.lock();
    if (!resizer) return;
    requestedWindowWidth_ = width;
    resizer->setWindowSize(Size{width, kWindowHeight}, false);
}

// The state may have changed again within the delay: never narrow the window
// below what the state now shown needs.
void OrbController::shrinkWindowToCurrentLayout() {
    // Example: expanded goes to crescent and schedules a shrink, then an update returns to
    // expanded within the delay; when the shrink fires, the expanded width is not below the
    // requested one, so nothing narrows.
    const double width = widthOf(model_.state);
    if (width < requestedWindowWidth_) setWindowWidth(width);
}

void OrbController::triggerShake() {
    Log::ipc().debug("Triggering shake animation");
    // The offsets 8, -8, 4, -4 and 0 swing with a shrinking amplitude and end on 0, leaving the
    // orb where it started.
    static constexpr std::array<double, 5> kOffsets = {kShakeAmplitude, -kShakeAmplitude,
                                                      kShakeAmplitude / 2, -kShakeAmplitude / 2, 0};
    auto step = [](OrbController& self, double offset) {
        self.animator_->withAnimation(
            AnimationCurve::linear(kShakeStep), [&self, offset] { self.setShakeOffset(offset); }, {});
    };
    step(*this, kOffsets[0]);
    // Step i starts 0.05*i s after the first, so the steps start at 0, 0.05, 0.1, 0.15 and 0.2 s,
    // and each one animates linearly toward its offset.
    for (std::size_t i = 1; i < kOffsets.size(); ++i) {
        // Held strongly: the shake runs to its end whoever else lets go.
        scheduler_->after(kShakeStep * static_cast<double>(i),
                          [self = shared_from_this(), offset = kOffsets[i], step] { step(*self, offset); });
    }
}

// MARK: the one-timer rule

void OrbController::invalidatePendingTimer() {
    // Stops the timer but keeps the handle; handleStateUpdate also resets it.
    if (collapseTimer_) collapseTimer_->invalidate();
}

// Arming cancels whatever timer was pending, so at most one collapse or dismiss timer is live. The
// timer holds the controller weakly and calls fire only if the controller still exists.
void OrbController::armTimer(double seconds, void (OrbController::*fire)()) {
    invalidatePendingTimer();
    collapseTimer_ = scheduler_->after(seconds, [weak = weak_from_this(), fire] {
        if (auto self = weak.lock()) ((*self).*fire)();
    });
}

// MARK: telemetry and outgoing actions

void OrbController::emitLog(OrbLogLevel level, std::string_view name,
                            std::optional<IPCLogContext> context) {
    // The context is formatted before it is moved into the message, and the local log line is
    // always written.
    const std::string pairs = contextText(context);
    Log::ipc().log(unifiedLogLevel(level), "%{public}s %{public}s", name, pairs);
    auto line = IPCLogMessage(text(rawValue(level)), text(name), std::move(context)).toNDJSON();
    if (!line) return;  // logged, not sent
    postBroadcast(std::move(*line));
}

void OrbController::postBroadcast(std::string line) {
    // Posted rather than sent inline, so the broadcast runs as a later scheduler step. The
    // controller is held until then, and if the server is gone by then the line is dropped.
    scheduler_->post([self = shared_from_this(), line = std::move(line)]() mutable {
        if (auto server = self->ipcServer_.lock()) server->broadcast(std::move(line));
    });
}

// Button, state, meeting context and capture mode are always included; the three ids only when
// they are set.
IPCLogContext OrbController::clickContext(std::string_view button) const {
    IPCLogContext context{
        {"button", text(button)},
        {"state", text(rawValue(model_.state))},
        {"in_meeting_context", isInMeetingContext_ ? "true" : "false"},
        {"capture_mode", model_.captureMode == CaptureMode::capturing ? "capturing" : "paused"},
    };
    addIfPresent(context, "meeting_id", currentMeetingId_);
    addIfPresent(context, "calendar_event_id", currentCalendarEventId_);
    addIfPresent(context, "next_meeting_id", nextMeetingId_);
    return context;
}

void OrbController::sendIPCAction(IPCAction action, std::optional<std::string> meetingId,
                                  std::optional<std::string> calendarEventId,
                                  std::optional<std::string> nextMeetingId,
                                  std::optional<std::string> nextCalendarEventId) {
    const std::string actionName = text(rawValue(action));
    auto line =
        IPCActionMessage(action, meetingId, calendarEventId, nextMeetingId, nextCalendarEventId).toNDJSON();
    // When encoding fails, the error is logged and nothing is sent, and the model is not marked as
    // busy.
    if (!line) {
        emitLog(Level::error, OrbEvent::ipcActionEncodeFailed, IPCLogContext{{"action", actionName}});
        return;
    }
    // Marked in flight before the broadcast is posted; the next state update clears the mark.
    writeModel([](OrbViewModel& m) { m.isActionInFlight = true; });
    postBroadcast(std::move(*line));

    // Logged after the send, with each id that was given.
    IPCLogContext context{{"action", actionName}};
    addIfPresent(context, "meeting_id", meetingId);
    addIfPresent(context, "calendar_event_id", calendarEventId);
    addIfPresent(context, "next_meeting_id", nextMeetingId);
    addIfPresent(context, "next_calendar_event_id", nextCalendarEventId);
    emitLog(Level::info, OrbEvent::ipcActionSent, std::move(context));
}

// MARK: inbound state updates and errors

void OrbController::handleStateUpdate(const IPCStateUpdate& update) {
    // Any pending timer is cancelled and dropped, because the update decides afresh which timer
    // runs, if any.
    invalidatePendingTimer();
    collapseTimer_.reset();
    writeModel([](OrbViewModel& m) { m.isActionInFlight = false; });

    IPCLogContext received{{"to_state", text(rawValue(update.state))}};
    addIfPresent(received, "meeting_id", update.meetingId);
    addIfPresent(received, "calendar_event_id", update.calendarEventId);
    addIfPresent(received, "capture_mode", update.captureMode);
    addIfPresent(received, "expanded_kind", update.expandedKind);
    emitLog(Level::info, OrbEvent::ipcStateUpdateReceived, std::move(received));

    // Ids are replaced, not merged: a field absent from the update clears the stored id.
    currentMeetingId_ = update.meetingId;
    currentCalendarEventId_ = update.calendarEventId;
    nextMeetingId_ = update.nextMeetingId;
    nextCalendarEventId_ = update.nextCalendarEventId;
    setPrimaryButtonOverrides(update.primaryButtonIcon, update.primaryButtonTooltip);

    // Everything the host controls starts afresh and takes what this update
    // brings, as one write: the views see only the finished result.
    OrbViewModel next = model_;
    next.panelContent = PanelContentModel{};
    next.backToBackContent = std::nullopt;
    next.captureMode = CaptureMode::paused;
    next.expandedKind = ExpandedKind::ready;
    next.splitButtons = defaultSplitButtons();
    if (update.title) next.panelContent.title = *update.title;
    if (update.subtitle) next.panelContent.subtitle = update.subtitle;
    // A start time that fails both date shapes becomes nullopt rather than rejecting the update.
    if (update.startTime) next.panelContent.startTime = parseISO8601Date(*update.startTime);
    if (update.attendees) {
        std::vector<OrbAttendee> attendees;
        attendees.reserve(update.attendees->size());
        for (const auto& a : *update.attendees)
            attendees.push_back(OrbAttendee{a.name, a.email, validURL(a.profileImageUrl)});
        next.panelContent.attendees = std::move(attendees);
    }
    // Any expanded kind other than "inMeeting" means ready; likewise, any capture mode other than
    // "capturing" means paused.
    if (update.expandedKind)
        next.expandedKind = *update.expandedKind == "inMeeting" ? ExpandedKind::inMeeting : ExpandedKind::ready;
    if (update.captureMode)
        next.captureMode = *update.captureMode == "capturing" ? CaptureMode::capturing : CaptureMode::paused;
    // Buttons that fail to convert leave the defaults in place.
    if (update.splitButtons) {
        if (auto buttons = update.splitButtons->toSplitButtonsModel()) next.splitButtons = std::move(*buttons);
    }
    // Back-to-back content needs all three fields and a next start that parses; otherwise it stays
    // empty.
    if (update.currentMeetingTitle && update.nextMeetingTitle && update.nextStartTime) {
        if (auto start = parseISO8601Date(*update.nextStartTime))
            next.backToBackContent =
                BackToBackContentModel{*update.currentMeetingTitle, *update.nextMeetingTitle, *start};
    }
    // The state field still holds the old state here; transition below moves it, so from_state in
    // its log is the state before this update.
    writeModel([&](OrbViewModel& m) { m = std::move(next); });

    const OrbState state = update.state;
    // Only these three states change the meeting context, and every other state keeps the old
    // value; the primary button reads this flag later.
    if (state == OrbState::crescentIdle) {
        isInMeetingContext_ = false;
    } else if (state == OrbState::panelCaptureIntro || state == OrbState::expandedInMeeting) {
        isInMeetingContext_ = true;
    }
    // Runs the full transition even when the state is unchanged, so a repeated update still logs
    // and animates.
    transition(state, "ipc");

    // Timers are armed per state after the transition; states not listed get none.
    switch (state) {
        case OrbState::expandedInMeeting:
            startInMeetingAutoCollapseIfPaused();
            break;
        case OrbState::panelCaptureIntro:
            armTimer(kCaptureIntroDelay, &OrbController::transitionToExpandedInMeeting);
            break;
        case OrbState::panelDetectedInstantMeeting:
        case OrbState::panelDetectedMatchedEngagement:
        case OrbState::panelNobodyCapturing:
            armTimer(kPanelAutoDismissDelay, &OrbController::handleDismiss);
            break;
        case OrbState::panelScheduledEngagementStart:
            // With no parsed start time, no dismiss timer is armed.
            if (const auto start = model_.panelContent.startTime) {
                // Example: a start 100 s ahead gives a 220 s delay; a start 300 s ago gives -180,
                // which is raised to 1 s.
                double delay = *start + kScheduledStartGrace - scheduler_->now();
                if (!(delay >= kMinimumDismissDelay)) delay = kMinimumDismissDelay;  // NaN too
                armTimer(delay, &OrbController::handleDismiss);
            }
            break;
        default:
            break;
    }
}

void OrbController::handleError(const IPCErrorMessage& notice) {
    // The message text is logged only locally and privately; the broadcast carries just the shake
    // flag, at warn level.
    if (notice.shake) triggerShake();
    if (notice.message) Log::ipc().error("Orb error received: %{private}s", *notice.message);
    emitLog(Level::warn, OrbEvent::ipcErrorReceived,
            IPCLogContext{{"shake", notice.shake ? "true" : "false"}});
}

// MARK: user actions

void OrbController::handleAction(const OrbAction& action) {
    switch (action.kind) {
        // Hover writes the state directly rather than through transition, so there is no log,
        // animation, resize or timer change. It sets crescentHover or crescentIdle whatever the
        // current state is.
        case OrbAction::Kind::hoverChanged: {
            const auto state = action.hovering ? OrbState::crescentHover : OrbState::crescentIdle;
            writeModel([state](OrbViewModel& m) { m.state = state; });
            return;
        }
        case OrbAction::Kind::primaryButtonTapped:
            // Every tap is logged with its click context before it is handled, including taps that
            // end up unhandled.
            emitLog(Level::info, OrbEvent::clickPrimary, clickContext("primary"));
            handlePrimaryButton();
            return;
        case OrbAction::Kind::topButtonTapped:
            emitLog(Level::info, OrbEvent::clickTopButton, clickContext("top"));
            handleTopButton();
            return;
        case OrbAction::Kind::bottomButtonTapped:
            emitLog(Level::info, OrbEvent::clickBottomButton, clickContext("bottom"));
            handleBottomButton();
            return;
        case OrbAction::Kind::dismissTapped:
            emitLog(Level::info, OrbEvent::clickDismiss, clickContext("dismiss"));
            handleDismiss();
            return;
    }
}

void OrbController::handlePrimaryButton() {
    switch (model_.state) {
        // From the crescent, a tap expands locally: to in-meeting when the last host state set the
        // meeting context, to ready otherwise.
        case OrbState::crescentIdle:
        case OrbState::crescentHover:
            if (isInMeetingContext_) {
                transitionToExpandedInMeetingLocal();
            } else {
                transitionToExpandedReady();
            }
            return;
        case OrbState::expandedReady:
            // Stops the expanded-ready collapse timer so that it cannot fire while the action is
            // in flight.
            invalidatePendingTimer();
            // Either id is enough to capture the engagement; with neither, an instant meeting is
            // captured.
            if (currentMeetingId_ || currentCalendarEventId_) {
                sendIPCAction(IPCAction::captureEngagement, currentMeetingId_, currentCalendarEventId_);
            } else {
                sendIPCAction(IPCAction::captureInstantMeeting);
            }
            return;
        case OrbState::panelDetectedInstantMeeting:
            sendIPCAction(IPCAction::captureInstantMeeting);
            return;
        case OrbState::panelDetectedMatchedEngagement:
        case OrbState::panelScheduledEngagementStart:
        case OrbState::panelNobodyCapturing:
            sendIPCAction(IPCAction::captureEngagement, currentMeetingId_, currentCalendarEventId_);
            return;
        // In any other state the tap is unhandled and resets the orb to idle.
        default:
            handleUnhandledButton("primary");
            return;
    }
}

void OrbController::handleTopButton() {
    switch (model_.state) {
        // Opens the confirmation panel instead of ending the meeting at once.
        case OrbState::panelCaptureIntro:
        case OrbState::expandedInMeeting:
            transitionToConfirmEndCapture();
            return;
        case OrbState::panelConfirmEndCapture:
            sendIPCAction(IPCAction::endMeeting);
            return;
        // Ends the current meeting and passes only the next meeting's ids.
        case OrbState::panelScheduledBackToBack:
            sendIPCAction(IPCAction::endMeeting, std::nullopt, std::nullopt, nextMeetingId_,
                          nextCalendarEventId_);
            return;
        default:
            handleUnhandledButton("top");
            return;
    }
}

void OrbController::handleBottomButton() {
    switch (model_.state) {
        case OrbState::panelCaptureIntro:
        case OrbState::expandedInMeeting:
            // Toggles capture based on the model's mode; resume carries the current meeting id,
            // and pause carries none.
            if (model_.captureMode == CaptureMode::paused) {
                sendIPCAction(IPCAction::resumeCapture, currentMeetingId_);
            } else {
                sendIPCAction(IPCAction::pauseCapture);
            }
            return;
        case OrbState::panelConfirmEndCapture:  // Cancel
            // Cancel restores the in-meeting kind and the buttons matching the capture mode, then
            // goes back to expanded-in-meeting, which rearms the auto-collapse when paused.
            writeModel([](OrbViewModel& m) { m.expandedKind = ExpandedKind::inMeeting; });
            writeModel([buttons = inMeetingSplitButtons()](OrbViewModel& m) { m.splitButtons = buttons; });
            transitionToExpandedInMeeting();
            return;
        case OrbState::panelScheduledBackToBack:
            sendIPCAction(IPCAction::jumpToNext, std::nullopt, std::nullopt, nextMeetingId_,
                          nextCalendarEventId_);
            return;
        default:
            handleUnhandledButton("bottom");
            return;
    }
}

void OrbController::handleDismiss() {
    // Outside panels, dismissing is local. In a panel it becomes a dismiss action for the host and
    // changes no local state; the panel auto-dismiss timers call this too.
    if (layout(model_.state) != OrbLayoutKind::panel) {
        transitionToCrescentIdle();
    } else {
        sendIPCAction(IPCAction::dismiss);
    }
}

void OrbController::handleUnhandledButton(std::string_view button) {
    emitLog(Level::warn, OrbEvent::clickUnhandledState, clickContext(button));
    recoverToIdle();
}

// The default buttons, except that when capture is paused the bottom button offers Resume Capture
// with a play icon.
SplitButtonsModel OrbController::inMeetingSplitButtons() const {
    SplitButtonsModel buttons = defaultSplitButtons();
    if (model_.captureMode == CaptureMode::paused) {
        buttons.bottomIcon = OrbIcon::system("play.fill");
        buttons.bottomTooltipText = "Resume Capture";
    }
    return buttons;
}

// Forgets the meeting context, all four ids and both overrides, and resets capture mode and
// expanded kind before collapsing; each write emits its own modelChanged.
void OrbController::recoverToIdle() {
    isInMeetingContext_ = false;
    currentMeetingId_.reset();
    currentCalendarEventId_.reset();
    nextMeetingId_.reset();
    nextCalendarEventId_.reset();
    setPrimaryButtonOverrides(std::nullopt, std::nullopt);
    writeModel([](OrbViewModel& m) { m.captureMode = CaptureMode::paused; });
    writeModel([](OrbViewModel& m) { m.expandedKind = ExpandedKind::ready; });
    transitionToCrescentIdle();
}

void OrbController::transitionToCrescentIdle() {
    invalidatePendingTimer();
    transition(OrbState::crescentIdle, "local");
}

// The kind is set before the transition so the expanded layout slides in already showing ready;
// the collapse timer armed afterwards replaces any other.
void OrbController::transitionToExpandedReady() {
    writeModel([](OrbViewModel& m) { m.expandedKind = ExpandedKind::ready; });
    transition(OrbState::expandedReady, "local");
    armTimer(kExpandedReadyCollapseDelay, &OrbController::transitionToCrescentIdle);
}

// Like transitionToExpandedInMeeting, but it first sets the in-meeting kind, for the entry from
// the crescent.
void OrbController::transitionToExpandedInMeetingLocal() {
    writeModel([](OrbViewModel& m) { m.expandedKind = ExpandedKind::inMeeting; });
    transition(OrbState::expandedInMeeting, "local");
    startInMeetingAutoCollapseIfPaused();
}

void OrbController::transitionToExpandedInMeeting() {
    transition(OrbState::expandedInMeeting, "local");
    startInMeetingAutoCollapseIfPaused();
}

void OrbController::startInMeetingAutoCollapseIfPaused() {
    // While capturing, the expanded orb stays up with no timer; when paused, it collapses after
    // inMeetingAutoCollapseDelay.
    if (model_.captureMode != CaptureMode::paused) return;
    armTimer(inMeetingAutoCollapseDelay, &OrbController::transitionToCrescentIdle);
}

void OrbController::transitionToConfirmEndCapture() {
    // No timer runs while the confirmation is up; the panel content becomes the question, and the
    // buttons become Confirm and Cancel.
    invalidatePendingTimer();
    writeModel([](OrbViewModel& m) {
        m.panelContent = PanelContentModel{text(kConfirmEndCaptureTitle), std::nullopt, std::nullopt, std::nullopt};
    });
    writeModel([](OrbViewModel& m) { m.splitButtons = confirmationSplitButtons(); });
    transition(OrbState::panelConfirmEndCapture, "local");
}

}  // namespace orb

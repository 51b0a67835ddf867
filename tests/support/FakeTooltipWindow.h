/*
 * Test doubles for the tooltip's two collaborators. The tooltip window logs every call as a
 * readable string in calls(), so a test can compare whole sequences, and it drives fades through
 * the injected Scheduler. The orb window supplies a content height and a screen origin that tests
 * can set directly.
 */
#pragma once
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/OrbPlatformWindow.h"
#include "platform/Scheduler.h"
#include "platform/TooltipWindow.h"

namespace orb {

// A tooltip window that records what is asked of it. Its text is
// `kPointsPerCharacter` wide per byte; fades finish on the scheduler, or
// when the opacity is set or another fade starts.
class FakeTooltipWindow final : public TooltipWindow {
public:
    // The width is counted per byte of the string, so a multi-byte UTF-8 character is counted as
    // wider than one character.
    static constexpr double kPointsPerCharacter = 7;

    FakeTooltipWindow(std::shared_ptr<Scheduler> scheduler, std::string_view text)
        : scheduler_(std::move(scheduler)), text_(text) {
        // The height is always 20, and setText changes only the width.
        frame_.size = {fittedWidth(text), 20};
    }

    static double fittedWidth(std::string_view text) {
        // For example, "Hello" gives 5 * 7 + 18 = 53.
        return static_cast<double>(text.size()) * kPointsPerCharacter + 18;
    }

    void setText(std::string_view text) override {
        text_ = text;
        frame_.size.width = fittedWidth(text);
        record("text " + text_);
    }
    Rect frame() const override { return frame_; }
    void setFrame(Rect frame, bool display) override {
        frame_ = frame;
        char buf[96];
        std::snprintf(buf, sizeof buf, "frame %g,%g %gx%g%s", frame.origin.x, frame.origin.y, frame.size.width,
                      frame.size.height, display ? " display" : "");
        record(buf);
    }
    // A fade that is still running ends first: its timer is invalidated and its completion runs
    // without applying its target alpha, and only then is the new value set.
    void setAlphaValue(double alpha) override {
        finishFade();
        alpha_ = alpha;
        char buf[32];
        std::snprintf(buf, sizeof buf, "alpha %g", alpha);
        record(buf);
    }
    // The call is logged before the earlier fade ends, so anything that fade's completion records
    // appears after this "fade to" line.
    void animateAlphaValue(double alpha, double duration, std::function<void()> completion) override {
        char buf[48];
        std::snprintf(buf, sizeof buf, "fade to %g over %g", alpha, duration);
        record(buf);
        finishFade();
        fadeCompletion_ = std::move(completion);
        // The timer captures this, so the window has to stay alive until the timer fires or is
        // invalidated.
        fadeTimer_ = scheduler_->after(duration, [this, alpha] {
            alpha_ = alpha;
            finishFade();
        });
    }
    void orderFrontRegardless() override {
        onScreen_ = true;
        record("front");
    }
    void orderOut() override {
        onScreen_ = false;
        record("out");
    }

    const std::string& text() const { return text_; }
    bool isOnScreen() const { return onScreen_; }
    double alpha() const { return alpha_; }
    const std::vector<std::string>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

private:
    // The completion is taken out with std::exchange before it is called, so a completion that
    // starts a new fade or sets the alpha does not run itself a second time.
    void finishFade() {
        if (fadeTimer_) fadeTimer_->invalidate();
        fadeTimer_.reset();
        if (auto done = std::exchange(fadeCompletion_, {})) done();
    }
    void record(std::string call) { calls_.push_back(std::move(call)); }

    std::shared_ptr<Scheduler> scheduler_;
    std::string text_;
    Rect frame_;
    double alpha_ = 0;
    std::shared_ptr<Timer> fadeTimer_;
    std::function<void()> fadeCompletion_;
    bool onScreen_ = false;
    std::vector<std::string> calls_;
};

// The orb window as the tooltip sees it: a content height and a window
// origin on screen (conversion to screen coordinates adds the origin).
class FakeOrbPlatformWindow final : public OrbPlatformWindow {
public:
    // Set this to nullopt to model an orb window that reports no content height.
    std::optional<double> height = 128;
    Point screenOrigin{0, 0};

    std::optional<double> contentHeight() const override { return height; }
    // Only the origin moves and the size stays the same: with screenOrigin (100, 200), a rect at
    // (10, 10) comes out at (110, 210).
    Rect convertRectToScreen(Rect rect) const override {
        return Rect{{rect.origin.x + screenOrigin.x, rect.origin.y + screenOrigin.y}, rect.size};
    }
};

}  // namespace orb

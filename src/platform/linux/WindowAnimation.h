#pragma once
#include <QPointer>
#include <array>
#include <memory>

#include "model/AnimationCurve.h"
#include "platform/Scheduler.h"

namespace orb {

class FloatingWindow;

// One running animation of a window's frame or alpha (internal to the window service).
class WindowAnimation final : public std::enable_shared_from_this<WindowAnimation> {
public:
    enum class Property { frame, alpha };
    using Values = std::array<double, 4>;  // frame x, y, width, height; alpha in [0]

    WindowAnimation(FloatingWindow& window, Property property, Values from, Values to, double duration,
                    AnimationCurve timing, std::shared_ptr<Scheduler> scheduler, bool display);

    ~WindowAnimation();
    void start();
    // Sets the target at once and stops.
    void finish();
    bool finished() const { return finished_; }

private:
    void tick();
    void apply(double progress);

    QPointer<FloatingWindow> window_;
    Property property_;
    Values from_, to_;
    double duration_;
    AnimationCurve timing_;
    std::shared_ptr<Scheduler> scheduler_;
    bool display_;
    Date start_ = 0;
    bool finished_ = false;
    std::shared_ptr<Timer> next_;
};

// Adds an animation to the group whose changes block is running (see WindowAnimationContext).
void addToOpenAnimationGroup(const std::shared_ptr<WindowAnimation>& animation);

}  // namespace orb

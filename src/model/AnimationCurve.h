#pragma once

namespace orb {

// An animation's timing as a plain value. value(t) is the progress of the
// animated property from its old value (0) to its new one (1) at t seconds
// after the change; a spring may overshoot 1 slightly before it settles.
class AnimationCurve {
public:
    enum class Kind { spring, linear, easeInOut, cubicBezier };

    struct Spring {
        double mass = 1;
        double stiffness = 100;
        double damping = 10;
        // Progress per second at the start, towards the target.
        double initialVelocity = 0;
        bool operator==(const Spring&) const = default;
    };

    // A mass on a spring: acceleration = (-stiffness * distance - damping * velocity) / mass.
    static AnimationCurve spring(double mass, double stiffness, double damping,
                                 double initialVelocity = 0);
    static AnimationCurve linear(double duration);
    // The platform's standard ease-in-out: the cubic Bézier (0.42, 0) (0.58, 1).
    static AnimationCurve easeInOut(double duration);
    // A timing curve through (0, 0), the two control points and (1, 1).
    static AnimationCurve cubicBezier(double x1, double y1, double x2, double y2, double duration);

    // The same curve run again and again, backwards every other time when it
    // autoreverses. It never completes.
    AnimationCurve repeatForever(bool autoreverses = true) const;

    Kind kind() const { return kind_; }
    // The spring's parameters; meaningful only for Kind::spring.
    const Spring& springParameters() const { return spring_; }
    // One run of a timing curve; for a spring, its settle time.
    double duration() const;
    bool repeatsForever() const { return repeats_; }
    bool autoreverses() const { return autoreverses_; }

    // Progress at t seconds; 0 before the start.
    double value(double t) const;

    // Distance from the target, as a fraction of the animated distance, within
    // which a spring counts as arrived: the animation is logically complete
    // from the moment it stays inside this band.
    static constexpr double kSettleThreshold = 0.01;

    // Seconds until the animation is logically complete: a timing curve's
    // duration, or the moment a spring enters the settle band for good.
    // Infinite for a curve that repeats forever.
    double settleTime() const;
    // The same for a band of the given width (a fraction of the distance).
    double settleTime(double threshold) const;

    bool operator==(const AnimationCurve&) const = default;

private:
    AnimationCurve() = default;
    double runValue(double t) const;  // one run, no repetition
    double springValue(double t) const;

    Kind kind_ = Kind::linear;
    Spring spring_;
    double duration_ = 0;  // for a spring, its settle time
    double x1_ = 0, y1_ = 0, x2_ = 1, y2_ = 1;
    bool repeats_ = false;
    bool autoreverses_ = false;
};

}  // namespace orb

/*
 * Evaluates animation timing: a damped spring solved in closed form, and linear or cubic Bézier
 * curves over a fixed duration. SpringMotion sorts spring parameters into one of five regimes with
 * two coefficients each. It is rebuilt from the stored parameters each time a spring's value or
 * settle time is needed. The factories fill an AnimationCurve by value. value() maps repeating
 * time onto one run, and runValue then chooses between the spring and the timing curve.
 */
#include "model/AnimationCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orb {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A spring's distance from its target, d(t) = progress - 1, in closed form.
// d(0) = -1 and d'(0) = the initial velocity.
struct SpringMotion {
    // jump is kept when mass or stiffness is zero, negative or NaN: the distance is then always 0,
    // so progress is 1 at once.
    enum class Regime { jump, undamped, under, critical, over };
    Regime regime = Regime::jump;
    double beta = 0;     // damping / (2 mass)
    double omegaD = 0;   // damped angular frequency (under-damped)
    double r1 = 0, r2 = 0;  // roots (over-damped), r1 the slower
    double a = 0, b = 0;    // coefficients of the regime's two terms

    // E.g. the default spring (mass 1, stiffness 100, damping 10) gives omega0sq 100, beta 5 and
    // disc -75, so it is under-damped with omegaD about 8.66 and b about -0.577.
    explicit SpringMotion(const AnimationCurve::Spring& s) {
        if (!(s.mass > 0) || !(s.stiffness > 0)) return;  // nothing to swing: jump
        const double omega0sq = s.stiffness / s.mass;
        beta = s.damping / (2 * s.mass);
        const double v0 = s.initialVelocity;
        // Zero, negative or NaN damping is handled as undamped motion, d = -cos(wt) + (v0/w)
        // sin(wt), with beta forced to 0 so it never decays.
        if (!(beta > 0)) {
            regime = Regime::undamped;
            omegaD = std::sqrt(omega0sq);
            a = -1;
            b = v0 / omegaD;
            beta = 0;
            return;
        }
        const double disc = beta * beta - omega0sq;
        // A relative tolerance treats near-critical springs as critical, so a tiny omegaD or root
        // never divides the coefficients.
        if (std::abs(disc) <= 1e-9 * omega0sq) {
            regime = Regime::critical;
            a = -1;
            b = v0 - beta;
        } else if (disc < 0) {
            regime = Regime::under;
            omegaD = std::sqrt(-disc);
            a = -1;
            // From d(0) = -1 and d'(0) = -beta*a + omegaD*b = v0.
            b = (v0 - beta) / omegaD;
        } else {
            regime = Regime::over;
            const double root = std::sqrt(disc);
            // root is smaller than beta, so r1 is negative and both terms decay; r1, the closer
            // root to zero, sets the slower rate.
            r1 = -beta + root;
            r2 = -beta - root;
            // Solves a + b = -1 and a*r1 + b*r2 = v0.
            a = (v0 + r2) / (r1 - r2);  // coefficient of e^{r1 t}
            b = -1 - a;                 // coefficient of e^{r2 t}
        }
    }

    double distance(double t) const {
        switch (regime) {
            case Regime::jump: return 0;
            case Regime::undamped:
            case Regime::under:
                return std::exp(-beta * t) * (a * std::cos(omegaD * t) + b * std::sin(omegaD * t));
            case Regime::critical: return (a + b * t) * std::exp(-beta * t);
            case Regime::over: return a * std::exp(r1 * t) + b * std::exp(r2 * t);
        }
        return 0;
    }

    // An upper bound of |distance| that decreases for large t.
    double envelope(double t) const {
        switch (regime) {
            case Regime::jump: return 0;
            case Regime::undamped:
            case Regime::under: return std::hypot(a, b) * std::exp(-beta * t);
            case Regime::critical: return (std::abs(a) + std::abs(b) * t) * std::exp(-beta * t);
            case Regime::over: return (std::abs(a) + std::abs(b)) * std::exp(r1 * t);
        }
        return 0;
    }

    // A moment from which the envelope stays below the threshold.
    double envelopeTime(double threshold) const {
        switch (regime) {
            case Regime::jump: return 0;
            case Regime::undamped: return kInfinity;
            case Regime::under:
                // The time at which hypot(a, b) * e^(-beta t) equals the threshold; 0 when the
                // envelope starts inside the band.
                return std::max(0.0, std::log(std::hypot(a, b) / threshold) / beta);
            case Regime::over:
                return std::max(0.0, std::log((std::abs(a) + std::abs(b)) / threshold) / -r1);
            case Regime::critical: {
                // Rises at most once, then falls: double until below.
                double t = 1.0 / beta;
                // Starts at 1/beta, the peak of t*e^(-beta t), and doubles at most 200 times.
                for (int i = 0; i < 200 && envelope(t) >= threshold; ++i) t *= 2;
                return t;
            }
        }
        return 0;
    }

    double settleTime(double threshold) const {
        // A band of width 1 or more counts as met at once, since the distance starts at magnitude
        // 1; a zero, negative or NaN band is never met.
        if (regime == Regime::jump || threshold >= 1) return 0;
        if (!(threshold > 0)) return kInfinity;
        const double end = envelopeTime(threshold);
        if (!std::isfinite(end)) return kInfinity;
        if (end == 0) return 0;
        // Sample finely enough to see every swing, then refine the last exit
        // from the band by bisection.
        double step = end / 4096;
        // Under-damped motion gets at least 64 samples per period 2π/omegaD, so a swing back out
        // of the band between samples is not missed.
        if (regime == Regime::under) step = std::min(step, 2 * std::numbers::pi / omegaD / 64);
        const double steps = std::ceil(end / step);
        if (steps > 1e7) return end;  // an extreme spring: the bound is good enough
        const auto n = static_cast<long>(steps);
        long last = -1;
        // last ends as the final sample outside the band, so the last exit lies between it and the
        // next sample.
        for (long i = 0; i <= n; ++i) {
            if (std::abs(distance(std::min(end, i * step))) >= threshold) last = i;
        }
        if (last < 0) return 0;
        double lo = last * step, hi = std::min(end, (last + 1) * step);
        // hi always stays on the inside side of the crossing; 80 halvings narrow the interval to
        // double precision.
        for (int i = 0; i < 80; ++i) {
            const double mid = (lo + hi) / 2;
            (std::abs(distance(mid)) >= threshold ? lo : hi) = mid;
        }
        return hi;
    }
};

double cubic(double p1, double p2, double s) {
    const double u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

double cubicSlope(double p1, double p2, double s) {
    const double u = 1 - s;
    return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

// y at the curve parameter whose x is p; x is monotone since x1, x2 lie in [0, 1].
double bezierAt(double x1, double y1, double x2, double y2, double p) {
    // Newton's method from s = p, for up to 8 steps, with s clamped to [0, 1].
    double s = p;
    for (int i = 0; i < 8; ++i) {
        const double err = cubic(x1, x2, s) - p;
        if (std::abs(err) < 1e-12) return cubic(y1, y2, s);
        const double slope = cubicSlope(x1, x2, s);
        if (std::abs(slope) < 1e-9) break;
        s = std::clamp(s - err / slope, 0.0, 1.0);
    }
    // Bisection is the fallback when the slope is nearly flat or Newton does not reach 1e-12;
    // because x is monotone, 60 halvings pin s.
    double lo = 0, hi = 1;
    s = p;
    for (int i = 0; i < 60; ++i) {
        (cubic(x1, x2, s) < p ? lo : hi) = s;
        s = (lo + hi) / 2;
    }
    return cubic(y1, y2, s);
}

}  // namespace

AnimationCurve AnimationCurve::spring(double mass, double stiffness, double damping,
                                      double initialVelocity) {
    AnimationCurve c;
    c.kind_ = Kind::spring;
    c.spring_ = Spring{mass, stiffness, damping, initialVelocity};
    // Found by sampling, so found once: views read it on every frame of a repeat.
    c.duration_ = SpringMotion(c.spring_).settleTime(kSettleThreshold);
    return c;
}

AnimationCurve AnimationCurve::linear(double duration) {
    AnimationCurve c;
    c.kind_ = Kind::linear;
    c.duration_ = duration;
    return c;
}

AnimationCurve AnimationCurve::easeInOut(double duration) {
    // This is the Bézier with only the kind relabelled, so runValue evaluates it exactly as
    // cubicBezier.
    AnimationCurve c = cubicBezier(0.42, 0, 0.58, 1, duration);
    c.kind_ = Kind::easeInOut;
    return c;
}

AnimationCurve AnimationCurve::cubicBezier(double x1, double y1, double x2, double y2,
                                           double duration) {
    AnimationCurve c;
    c.kind_ = Kind::cubicBezier;
    c.duration_ = duration;
    // x1 and x2 are clamped so that x stays monotone for bezierAt; y1 and y2 are left free, so
    // progress may leave [0, 1].
    c.x1_ = std::clamp(x1, 0.0, 1.0);
    c.y1_ = y1;
    c.x2_ = std::clamp(x2, 0.0, 1.0);
    c.y2_ = y2;
    return c;
}

AnimationCurve AnimationCurve::repeatForever(bool autoreverses) const {
    AnimationCurve c = *this;
    c.repeats_ = true;
    c.autoreverses_ = autoreverses;
    return c;
}

double AnimationCurve::duration() const { return duration_; }

double AnimationCurve::springValue(double t) const {
    return 1 + SpringMotion(spring_).distance(t);
}

double AnimationCurve::runValue(double t) const {
    if (!(t > 0)) return 0;
    if (kind_ == Kind::spring) return springValue(t);
    // A zero, negative or NaN duration jumps straight to 1, as does any t at or past the end.
    if (!(duration_ > 0) || t >= duration_) return 1;
    const double p = t / duration_;
    if (kind_ == Kind::linear) return p;
    return bezierAt(x1_, y1_, x2_, y2_, p);
}

double AnimationCurve::value(double t) const {
    if (!repeats_) return runValue(t);
    const double run = duration();
    if (!(t > 0)) return 0;
    // A spring that never settles has an infinite duration, and a zero duration has no cycle, so
    // both run just once.
    if (!(run > 0) || !std::isfinite(run)) return runValue(t);
    // E.g. run 2 and t 5 give cycle 2 and local 1, read forwards; t 3 gives cycle 1, which reads
    // runValue(1) backwards when autoreversing.
    const double cycle = std::floor(t / run);
    const double local = t - cycle * run;
    const bool backwards = autoreverses_ && std::fmod(cycle, 2.0) == 1.0;
    return backwards ? runValue(run - local) : runValue(local);
}

// This reads the stored duration, which for a spring is its settle time at kSettleThreshold; the
// overload below recomputes it for another band.
double AnimationCurve::settleTime() const { return repeats_ ? kInfinity : std::max(0.0, duration_); }

double AnimationCurve::settleTime(double threshold) const {
    if (repeats_) return kInfinity;
    if (kind_ == Kind::spring) return SpringMotion(spring_).settleTime(threshold);
    return std::max(0.0, duration_);
}

}  // namespace orb

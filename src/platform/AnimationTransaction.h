#pragma once
#include <optional>
#include <vector>

#include "model/AnimationCurve.h"

namespace orb {

// The animation that the change now running belongs to. Whatever reacts to a
// change (an animated value given a new target) asks for the current curve and
// moves along it; outside any transaction changes apply at once. Transactions
// nest; the innermost wins. Main thread only.
class AnimationTransaction {
public:
    // The curve of the innermost open transaction; none outside any.
    static std::optional<AnimationCurve> current() {
        auto& s = stack();
        if (s.empty() || !s.back()) return std::nullopt;
        return *s.back();
    }

    // Opens a transaction for the scope's lifetime. An empty curve opens one
    // that disables animation (changes inside it apply at once).
    class Scope {
    public:
        explicit Scope(std::optional<AnimationCurve> curve) { stack().push_back(std::move(curve)); }
        ~Scope() { stack().pop_back(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

private:
    static std::vector<std::optional<AnimationCurve>>& stack() {
        static thread_local std::vector<std::optional<AnimationCurve>> s;
        return s;
    }
};

}  // namespace orb

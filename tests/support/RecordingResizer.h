#pragma once
#include <functional>
#include <vector>

#include "platform/OrbWindowResizing.h"

namespace orb {

// Keeps every resize request; optionally tells a test as each one arrives.
class RecordingResizer final : public OrbWindowResizing {
public:
    struct Call {
        Size size;
        bool animate;
    };

    std::function<void(const Call&)> onResize;

    void setWindowSize(Size size, bool animate) override {
        calls_.push_back(Call{size, animate});
        if (onResize) onResize(calls_.back());
    }

    const std::vector<Call>& calls() const { return calls_; }

private:
    std::vector<Call> calls_;
};

}  // namespace orb

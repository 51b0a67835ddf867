#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace orb::kit {

// The one clock that drives every view animation. It delivers frames only
// while someone is subscribed: an idle view tree has no timer at all.
// Main thread only.
class FrameClock {
public:
    using OnFrame = std::function<void(double now)>;

    // Ends its subscription when destroyed or reset. Outliving the clock is harmless.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        void reset();
        bool isActive() const;

    private:
        friend class FrameClock;
        Subscription(std::weak_ptr<struct FrameClockShared> shared, std::uint64_t id)
            : shared_(std::move(shared)), id_(id) {}
        std::weak_ptr<struct FrameClockShared> shared_;
        std::uint64_t id_ = 0;
    };

    FrameClock();
    virtual ~FrameClock();
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    // Monotonic seconds; the time of the frame being delivered during a frame.
    virtual double now() const = 0;

    // `onFrame` runs on every frame until the subscription ends.
    [[nodiscard]] Subscription subscribe(OnFrame onFrame);
    std::size_t subscriberCount() const;
    bool isTicking() const { return subscriberCount() > 0; }

    // The clock views use when given none. Defaults to a TimerFrameClock made
    // on first use; tests install a ManualFrameClock with a Use scope.
    static FrameClock& current();
    class Use {
    public:
        explicit Use(FrameClock& clock);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        FrameClock* previous_;
    };

protected:
    // Called when the first subscriber arrives and when the last one leaves.
    virtual void startTicking() = 0;
    virtual void stopTicking() = 0;
    // Delivers one frame to every subscriber (also those added during it on the next frame).
    void deliverFrame();

private:
    friend class Subscription;
    void unsubscribe(std::uint64_t id);
    std::shared_ptr<struct FrameClockShared> shared_;
};

struct FrameClockShared {
    FrameClock* clock = nullptr;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<FrameClock::OnFrame>> subscribers;
};

// Time moves only when the test says so; each advance delivers one frame
// when anyone is subscribed.
class ManualFrameClock final : public FrameClock {
public:
    explicit ManualFrameClock(double start = 0) : now_(start) {}
    double now() const override { return now_; }
    // Moves time forward by `seconds` and delivers one frame.
    void advance(double seconds);
    // Moves forward in `steps` equal frames.
    void advance(double seconds, int steps);
    // Frames delivered so far and how often the clock was asked to start.
    std::uint64_t framesDelivered() const { return frames_; }
    bool wantsFrames() const { return ticking_; }

protected:
    void startTicking() override { ticking_ = true; }
    void stopTicking() override { ticking_ = false; }

private:
    double now_;
    bool ticking_ = false;
    std::uint64_t frames_ = 0;
};

}  // namespace orb::kit

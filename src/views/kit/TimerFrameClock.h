#pragma once
#include <QObject>
#include <QTimer>
#include <functional>

#include "views/kit/FrameClock.h"

namespace orb::kit {

// The desktop's frame clock: a precise Qt timer at about 60 frames a second
// that runs only while something animates. Its time source is injectable.
class TimerFrameClock final : public QObject, public FrameClock {
    Q_OBJECT
public:
    using TimeSource = std::function<double()>;
    // Default time: the monotonic clock in seconds.
    explicit TimerFrameClock(TimeSource source = {}, int intervalMs = 16);
    double now() const override;
    bool timerActive() const { return timer_.isActive(); }

protected:
    void startTicking() override;
    void stopTicking() override;

private:
    TimeSource source_;
    QTimer timer_;
    double frameTime_ = 0;
    bool inFrame_ = false;
};

}  // namespace orb::kit

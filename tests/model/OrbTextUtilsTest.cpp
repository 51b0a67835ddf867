/*
 * Tests the countdown text for a scheduled start, measured against a clock value. Each parameter
 * is the start time minus now. The cases show that text appears from 60 seconds before the start
 * until just under 120 seconds after it. Outside that window, or for any non-finite input, the
 * result is nullopt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "model/OrbTextUtils.h"

namespace orb {
namespace {

struct CountdownCase {
    double secondsToStart;  // start minus now
    std::optional<std::string> expected;
};

class Countdown : public testing::TestWithParam<CountdownCase> {};

// A realistic clock value, so the subtraction is tested where it is used.
constexpr Date kNow = 1'700'000'000.0;

TEST_P(Countdown, WindowsAndRounding) {
    const auto& c = GetParam();
    EXPECT_EQ(OrbTextUtils::formatCountdownTime(kNow + c.secondsToStart, kNow), c.expected)
        << "d = " << c.secondsToStart;
}

// Before the start, seconds round up, so 0.2 shows 0:01 and 59.2 shows 1:00. From the start on,
// elapsed seconds round down, so -0.5 shows "0:00 ago" and -119.9 shows "1:59 ago". Exactly 0
// already counts as ago, and exactly -120 falls outside the window.
INSTANTIATE_TEST_SUITE_P(
    Cases, Countdown,
    testing::Values(CountdownCase{1e9, std::nullopt},
                    CountdownCase{60.001, std::nullopt},
                    CountdownCase{60, "Scheduled to start in 1:00"},
                    CountdownCase{59.2, "Scheduled to start in 1:00"},
                    CountdownCase{59, "Scheduled to start in 0:59"},
                    CountdownCase{30, "Scheduled to start in 0:30"},
                    CountdownCase{9, "Scheduled to start in 0:09"},
                    CountdownCase{1, "Scheduled to start in 0:01"},
                    CountdownCase{0.2, "Scheduled to start in 0:01"},
                    CountdownCase{0, "Scheduled to start 0:00 ago"},
                    CountdownCase{-0.5, "Scheduled to start 0:00 ago"},
                    CountdownCase{-59.99, "Scheduled to start 0:59 ago"},
                    CountdownCase{-60, "Scheduled to start 1:00 ago"},
                    CountdownCase{-65, "Scheduled to start 1:05 ago"},
                    CountdownCase{-119.9, "Scheduled to start 1:59 ago"},
                    CountdownCase{-120, std::nullopt},
                    CountdownCase{-1e12, std::nullopt}));

// NaN or infinity in either argument gives nullopt. This includes infinity for both arguments,
// whose difference is NaN.
TEST(Countdown, NonFiniteTimesGiveNone) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(OrbTextUtils::formatCountdownTime(inf, kNow), std::nullopt);
    EXPECT_EQ(OrbTextUtils::formatCountdownTime(-inf, kNow), std::nullopt);
    EXPECT_EQ(OrbTextUtils::formatCountdownTime(nan, kNow), std::nullopt);
    EXPECT_EQ(OrbTextUtils::formatCountdownTime(kNow, nan), std::nullopt);
    EXPECT_EQ(OrbTextUtils::formatCountdownTime(inf, inf), std::nullopt);
}

}  // namespace
}  // namespace orb

#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <cmath>

#include "views/kit/FrameClock.h"
#include "views_basic/ViewTestSupport.h"

namespace orb::viewtest {

// The manual frame clock is installed before any view is made, so every
// animated value of the views under test runs on it.
class ViewFixture : public ::testing::Test {
protected:
    ViewFixture() { application(); }

    // Moves time on in one frame and lets Qt deliver what that caused.
    void advance(double seconds) {
        clock.advance(seconds);
        QApplication::processEvents();
    }

    // Moves time on in frames of 1/60 s, as the desktop's clock would.
    void run(double seconds) {
        const int frames = static_cast<int>(std::lround(seconds * 60));
        clock.advance(seconds, std::max(1, frames));
        QApplication::processEvents();
    }

    kit::ManualFrameClock clock{10.0};
    kit::FrameClock::Use use{clock};
};

}  // namespace orb::viewtest

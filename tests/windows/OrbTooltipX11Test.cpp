// A tooltip far longer than the screen is wide, placed on a real X server.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <cstdlib>
#include <string>

#include "X11Session.h"
#include "platform/linux/QtAnimator.h"
#include "platform/linux/QtScheduler.h"
#include "windows/OrbTooltip.h"
#include "windows/OrbWindowController.h"

#ifndef ORB_TEST_OUTPUT_DIR
#define ORB_TEST_OUTPUT_DIR "."
#endif

namespace orb {
namespace {

using test::X11Session;

TEST(OrbTooltipX11Test, ATextWiderThanTheScreenIsCutAtTheScreensLeftEdge) {
    auto scheduler = std::make_shared<QtScheduler>();
    OrbWindowController::Dependencies deps;
    deps.scheduler = scheduler;
    deps.animator = std::make_shared<QtAnimator>(scheduler);
    deps.makeRootView = [](const std::shared_ptr<OrbController>&) { return new QWidget; };
    auto controller = OrbWindowController::create(std::move(deps));
    OrbWindow* window = controller->window();
    ASSERT_TRUE(X11Session::spinUntil([&] { return window->isVisible(); }));
    const QRect orb = X11Session::serverGeometry(window->nativeWindowId());
    ASSERT_EQ(orb.size(), QSize(64, 128));

    std::string text;
    for (int i = 0; text.size() < 20000; ++i) text += "Word" + std::to_string(i % 10) + " ";
    text.resize(20000);
    controller->orbController()->showTooltip(text, Rect{{10, 40}, {30, 30}});
    OrbTooltip* tooltip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<OrbTooltip*>(w)) tooltip = t;
    ASSERT_NE(tooltip, nullptr);
    ASSERT_TRUE(X11Session::spinUntil([&] { return tooltip->isVisible(); }));

    // The arrow's tip 8 points left of the button, centred on it; the width is
    // what is left from the screen's left edge (x = 0) to the tip.
    const int tip = orb.x() + 10 - 8;
    const QRect expected(0, orb.y() + 40 + 15 - 10, tip, 20);
    EXPECT_TRUE(X11Session::spinUntil([&] { return X11Session::serverGeometry(tooltip->nativeWindowId()) == expected; }))
        << "at " << X11Session::run({"xwininfo", "-id", X11Session::hex(tooltip->nativeWindowId())});
    EXPECT_EQ(tooltip->frame().size.width, tip);
    EXPECT_EQ(tooltip->labelFrame().width(), tip - 18) << "the label ends where the body's padding starts";

    // Body at both ends; the text begins at the left and is cut, not ellipsised, at the right.
    const QColor body(0x08, 0x0B, 0x0D);
    ASSERT_TRUE(X11Session::spinUntil([&] { return X11Session::grab(QRect(2, expected.y() + 10, 1, 1)).pixelColor(0, 0) == body; }))
        << X11Session::grab(QRect(2, expected.y() + 10, 1, 1)).pixelColor(0, 0).name().toStdString();
    const QImage shot = X11Session::grab(expected);
    shot.save(QString(ORB_TEST_OUTPUT_DIR) + "/tooltip-20000-characters.png");
    auto inked = [&](int from, int to) {
        int n = 0;
        for (int x = from; x < to; ++x)
            for (int y = 4; y < 16; ++y) n += qGray(shot.pixel(x, y)) > 128;
        return n;
    };
    EXPECT_EQ(shot.pixelColor(tip - 8, 10), body) << "the body reaches the arrow";
    EXPECT_GT(inked(6, 40), 0) << "the text starts at the label's left edge";
    EXPECT_GT(inked(tip - 40, tip - 12), 0) << "and runs on to its right edge";
    EXPECT_EQ(inked(tip - 12, tip), 0) << "nothing drawn past the label";
}

}  // namespace
}  // namespace orb

#pragma once
// The orb with its real view tree on a real X server (the platform's X
// session fixture), on virtual time, with a pointer the X server moves.
#include "windows/OrbWindowController.h"

#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <xcb/xcb.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "X11Session.h"
#include "platform/linux/CompositorWatch.h"
#include "platform/linux/X11Hints.h"
#include "support/ManualScheduler.h"
#include "support/TestAnimator.h"
#include "views/CrescentOrbView.h"
#include "views/OrbRootView.h"
#include "views/kit/FrameClock.h"
#include "windows/OrbTooltip.h"

namespace orb::x11test {

using test::X11Session;

inline std::string describe(const QPoint& p) {
    std::string out = "(";  // appended: GCC 12 warns falsely on "literal" + string
    out.append(std::to_string(p.x())).append(", ").append(std::to_string(p.y())).append(")");
    return out;
}

// Well away from the orb and its tooltip, in X pixels.
inline const QPoint kAway(1500, 200);

inline int countBlack(const QImage& image) {
    int black = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == 0) ++black;
    return black;
}

inline void save(const QImage& image, const std::string& name) {
    std::string path = ORB_TEST_OUTPUT_DIR;  // appended: GCC 12 warns falsely on string + "literal"
    path.append("/").append(name).append(".png");
    image.save(QString::fromStdString(path));
}

// What the screen shows in `r`, in X pixels whatever the pixel ratio.
inline QImage grabPixels(const QRect& r) {
    xcb_connection_t* c = x11::connection();
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x11::rootWindow(), static_cast<std::int16_t>(r.x()),
                      static_cast<std::int16_t>(r.y()), static_cast<std::uint16_t>(r.width()),
                      static_cast<std::uint16_t>(r.height()), ~0u),
        nullptr);
    if (!reply) return QImage();
    // A 24-bit root: four bytes a pixel, as QImage's RGB32.
    const QImage image(xcb_get_image_data(reply), r.width(), r.height(), r.width() * 4, QImage::Format_RGB32);
    QImage copy = image.copy();
    std::free(reply);
    return copy;
}

// Where the last pointer motion that reached any of our windows was, as
// those windows were told (the orb's window also through the invisible one).
class PointerSeen final : public QObject {
public:
    PointerSeen() { qApp->installEventFilter(this); }
    ~PointerSeen() override { qApp->removeEventFilter(this); }
    QPointF last{-1, -1};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWindowType()) return false;
        if (event->type() == QEvent::MouseMove)
            last = static_cast<QMouseEvent*>(event)->globalPosition();
        else if (event->type() == QEvent::Enter)
            last = static_cast<QEnterEvent*>(event)->globalPosition();
        return false;
    }
};

// A mark through the X server: everything the server sent us before it, and
// every event that our filters posted on receiving it, has been handled once
// the mark is back. For waiting on what must not happen.
class XBarrier final : public QAbstractNativeEventFilter {
public:
    XBarrier() {
        xcb_connection_t* c = x11::connection();
        window_ = xcb_generate_id(c);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, x11::rootWindow(), -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        qApp->installNativeEventFilter(this);
    }
    ~XBarrier() override {
        qApp->removeNativeEventFilter(this);
        xcb_destroy_window(x11::connection(), window_);
        x11::flush();
    }
    void pass() {
        const std::uint32_t mark = ++sent_;
        x11::setCardinal(window_, "_ORB_TEST_MARK", mark);
        x11::flush();
        EXPECT_TRUE(X11Session::spinUntil([&] { return seen_ == mark; })) << "the mark came back";
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* e = static_cast<xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        if (p->window != window_) return false;
        const std::uint32_t mark = sent_;
        QMetaObject::invokeMethod(qApp, [this, mark] { seen_ = mark; }, Qt::QueuedConnection);
        return true;
    }

private:
    std::uint32_t window_ = 0;
    std::uint32_t sent_ = 0;
    std::uint32_t seen_ = 0;
};

// The orb with its real view tree, on virtual time: the controller's timers on
// a manual scheduler, the views' animations on a manual frame clock.
class OrbOnX11 : public ::testing::Test {
protected:
    void TearDown() override {
        windowController.reset();
        scheduler->discardPending();
        X11Session::server().stopCompositor();
        // mutter is a compositing manager too.
        X11Session::server().stopWindowManager();
        // The watch hears of it through Qt's event queue, which a round trip
        // alone does not empty on a busy machine: the next test starts without.
        EXPECT_TRUE(X11Session::spinUntil([] { return !CompositorWatch::shared().isActive(); }));
        X11Session::sync();
    }

    void make() {
        OrbWindowController::Dependencies deps;
        deps.scheduler = scheduler;
        deps.animator = std::make_shared<TestAnimator>(scheduler);
        deps.makeRootView = [this](const std::shared_ptr<OrbController>& c) -> QWidget* {
            return new OrbRootView(c, scheduler);
        };
        windowController = OrbWindowController::create(std::move(deps));
        ASSERT_TRUE(X11Session::spinUntil([&] { return window()->isVisible(); }));
        settle();
    }
    // Lets every view animation come to rest (the slides take longest).
    void settle(int frameCount = 30) {
        for (int i = 0; i < frameCount; ++i) {
            frames.advance(1.0 / frameCount);
            X11Session::sync();
        }
        X11Session::sync();
    }
    // A state update from the host, its resizes and view animations run out
    // (well before any of the controller's timers).
    void update(OrbState state, const std::function<void(IPCStateUpdate&)>& fill = {}) {
        IPCStateUpdate u;
        u.type = "state_update";
        u.state = state;
        if (fill) fill(u);
        windowController->orbController()->handleStateUpdate(u);
        scheduler->advance(0.5);
        settle();
    }
    // The tooltip window, once made.
    static OrbTooltip* tooltip() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<OrbTooltip*>(w)) return t;
        return nullptr;
    }
    OrbWindow* window() const { return windowController->window(); }
    unsigned long id() const { return window()->nativeWindowId(); }
    CrescentOrbView* crescent() const { return window()->findChild<CrescentOrbView*>(); }
    OrbState state() const { return windowController->orbController()->model().state; }
    bool serverGeometryBecomes(const QRect& expected, int limitMs = 5000) {
        return X11Session::spinUntil([&] { return X11Session::serverGeometry(id()) == expected; }, limitMs);
    }
    // The pointer there (in X pixels), once one of our windows has had the
    // motion (with `ours` false: nothing of ours lies there, no motion to wait for).
    void pointer(const QPoint& p, bool ours = true) {
        // Warped on our own connection, as a real motion would move it: the
        // server sends the crossing and motion events before the barrier's
        // mark, and no helper process is started for each of the many probes.
        xcb_warp_pointer(x11::connection(), XCB_NONE, x11::rootWindow(), 0, 0, 0, 0,
                         static_cast<std::int16_t>(p.x()), static_cast<std::int16_t>(p.y()));
        x11::flush();
        if (ours) {
            // Our windows are told in points: within the point that holds the pixel.
            const QPointF told = QPointF(p) / qApp->devicePixelRatio();
            EXPECT_TRUE(X11Session::spinUntil([&] {
                return std::abs(seen.last.x() - told.x()) < 1 && std::abs(seen.last.y() - told.y()) < 1;
            })) << "no motion at " << describe(p);
        }
        barrier.pass();
    }
    void park() {
        pointer(kAway, false);
        EXPECT_TRUE(X11Session::spinUntil([&] { return !crescent() || !crescent()->isHovering(); }));
        settle(8);  // a hover animation lasts 0.1 s
    }

    kit::ManualFrameClock frames;
    kit::FrameClock::Use useFrames{frames};
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<OrbWindowController> windowController;
    PointerSeen seen;
    XBarrier barrier;
};


}  // namespace orb::x11test

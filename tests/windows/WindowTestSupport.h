#pragma once
// Before any Qt header: Qt's `emit` keyword macro would hide Signal::emit.
#include "controller/OrbController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/Screens.h"
#include "windows/WindowScreens.h"

namespace orb::windowtest {

// The one QApplication of the test binary, made on first use and ended after
// the last test (so that the font caches below it are released too).
inline QApplication& application() {
    static int argc = 1;
    static char name[] = "orb-window-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = nullptr;
    if (!app) {
        app = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        struct End final : ::testing::Environment {
            void TearDown() override {
                delete app;
                app = nullptr;
            }
        };
        ::testing::AddGlobalTestEnvironment(new End);
    }
    return *app;
}

// A view that writes down the mouse events it receives: "press", "move"
// (with a button held), "hover" (without), "release", "wheel", with the
// button for presses and releases ("press right").
class RecordingView final : public QWidget {
public:
    RecordingView() {
        setObjectName(QStringLiteral("RecordingView"));
        setMouseTracking(true);
    }
    std::vector<std::string> events;
    // The events without the hovers.
    std::vector<std::string> buttonEvents() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e != "hover") out.push_back(e);
        return out;
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { events.push_back("press" + suffix(e->button())); }
    void mouseMoveEvent(QMouseEvent* e) override { events.push_back(e->buttons() ? "move" : "hover"); }
    void mouseReleaseEvent(QMouseEvent* e) override { events.push_back("release" + suffix(e->button())); }
    void wheelEvent(QWheelEvent*) override { events.push_back("wheel"); }

private:
    static std::string suffix(Qt::MouseButton b) { return b == Qt::RightButton ? " right" : ""; }
};

// Screens that a test sets, one visible frame or none; re-dock requests are
// delivered by `changeParameters()`.
struct TestScreens {
    std::vector<Screen> screens;
    std::vector<std::function<void()>> observers;
    int observerOwners = 0;

    static Screen screen(Rect visibleFrame, std::string name = "Test Display") {
        Screen s;
        s.name = name;
        s.localizedName = name;
        s.frame = visibleFrame;
        s.visibleFrame = visibleFrame;
        return s;
    }

    WindowScreens source() {
        WindowScreens w;
        w.all = [this] { return screens; };
        w.main = [this]() -> std::optional<Screen> {
            if (screens.empty()) return std::nullopt;
            return screens.front();
        };
        w.of = [this](const QWidget&) -> std::optional<Screen> {
            if (screens.empty()) return std::nullopt;
            return screens.front();
        };
        w.observeParametersChanged = [this](std::function<void()> handler) -> std::shared_ptr<void> {
            observers.push_back(std::move(handler));
            ++observerOwners;
            const std::size_t index = observers.size() - 1;
            return std::shared_ptr<void>(nullptr, [this, index](void*) {
                observers[index] = nullptr;
                --observerOwners;
            });
        };
        return w;
    }

    void changeParameters() {
        for (auto& o : observers)
            if (o) o();
    }
};

// The pointer through Qt's own routing, at points in screen coordinates
// (origin bottom-left of the primary screen, y up).
class Pointer {
public:
    explicit Pointer(QWindow* window) : window_(window) {}

    void press(Point at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(window_, button, {}, local(at));
    }
    void move(Point at) { QTest::mouseMove(window_, local(at)); }
    void release(Point at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseRelease(window_, button, {}, local(at));
    }

    QPoint local(Point at) const {
        const QPointF global = ScreenCoordinates::current().toGlobal(at);
        return (global - QPointF(window_->geometry().topLeft())).toPoint();
    }

private:
    QWindow* window_;
};

}  // namespace orb::windowtest

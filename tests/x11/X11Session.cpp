#include "X11Session.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

// Qt's xcb platform talks to the accessibility bus through libdbus, which keeps
// one buffer to the end of the process; that one is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace orb::test {
namespace {

std::unique_ptr<X11TestServer> theServer;
std::unique_ptr<QApplication> theApp;
int argc = 1;
char name[] = "x11-test";
char* argv[] = {name, nullptr};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new X11Session);

#ifdef ORB_X11_SWAY
// Before gtest or Qt starts a thread: a new user namespace needs a process of one thread.
const std::string noPrivateTmp = X11TestServer::enterPrivateTmp();
#endif

}  // namespace

void X11Session::SetUp() {
#ifdef ORB_X11_SWAY
    if (!noPrivateTmp.empty()) GTEST_SKIP() << "sway session skipped: " << noPrivateTmp << ", and it needs X sockets of its own";
#endif
    X11TestServer::Options options;
#ifdef ORB_X11_WINDOW_MANAGER
    options.windowManager = true;
#endif
#ifdef ORB_X11_SWAY
    options.sway = true;
#endif
#ifdef ORB_X11_MUTTER_NESTED
    options.nestedMutter = true;
#endif
#ifdef ORB_X11_SCREEN_WIDTH
    options.width = ORB_X11_SCREEN_WIDTH;
#endif
    theServer = std::make_unique<X11TestServer>(options);
    theServer->exportDisplay();
    theApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

void X11Session::TearDown() {
    theApp.reset();
    theServer.reset();
}

X11TestServer& X11Session::server() { return *theServer; }

std::string X11Session::run(const std::vector<std::string>& argv) { return theServer->run(argv).output; }

bool X11Session::spinUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        sync();
        if (done()) return true;
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

void X11Session::sync() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11) {
        xcb_connection_t* c = x11->connection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::string X11Session::hex(unsigned long id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", id);
    return buf;
}

void X11Session::pointerTo(int x, int y) {
    if (!theServer->isSway() && !theServer->isNestedMutter()) {
        run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        return;
    }
    // A pointer that jumps onto a window in one step leaves XWayland's idea
    // of it behind: once more inside, as a hand would.
    theServer->pointerTo(x - 1, y);
    theServer->pointerTo(x, y);
}

void X11Session::press() {
    if (theServer->isSway() || theServer->isNestedMutter())
        theServer->pointerButton(true);
    else
        run({"xdotool", "mousedown", "1"});
}

void X11Session::release() {
    if (theServer->isSway() || theServer->isNestedMutter())
        theServer->pointerButton(false);
    else
        run({"xdotool", "mouseup", "1"});
}

void X11Session::click() {
    if (theServer->isSway() || theServer->isNestedMutter()) {
        press();
        release();
    } else {
        run({"xdotool", "click", "1"});
    }
}

void X11Session::type(const std::string& text) {
    // wtype gives the seat a keymap of its own first; keys sent at once after
    // it can reach XWayland before the keymap does, and are lost.
    if (theServer->isSway())
        run({"wtype", "-s", "200", text});
    else
        run({"xdotool", "type", text});
}

unsigned long X11Session::topLevelOf(unsigned long id) {
    xcb_connection_t* c = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    auto window = static_cast<xcb_window_t>(id);
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree) return window;
        const xcb_window_t parent = tree->parent, root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE) return window;
        window = parent;
    }
}

QRect X11Session::serverGeometry(unsigned long id) {
    const std::string out = run({"xwininfo", "-id", hex(id)});
    auto number = [&](const std::string& label) {
        const auto at = out.find(label + ":");
        return at == std::string::npos ? -99999 : std::atoi(out.c_str() + at + label.size() + 1);
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                 number("Height"));
}

QImage X11Session::grab(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

}  // namespace orb::test

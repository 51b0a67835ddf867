// The orb where users run it: under openbox, i3, xfwm4, KWin and mutter on an
// X server, and under sway headless through its XWayland. On each: docked flush with the right
// edge at the size asked for, above the windows the user works in, on every
// workspace, leaving the keyboard with the window the user types in, and its
// tooltip beside its button. The pointer and keyboard are the desktop's own
// (under sway the seat's devices, so that its focus follows them).
#include "windows/OrbWindowController.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "X11Session.h"
#include "platform/linux/QtAnimator.h"
#include "platform/linux/QtScheduler.h"
#include "platform/linux/X11Hints.h"
#include "windows/OrbTooltip.h"

#ifndef ORB_TEST_OUTPUT_DIR
#define ORB_TEST_OUTPUT_DIR "."
#endif

namespace orb {
namespace {

using test::X11Session;
using test::X11TestServer;

enum class Desktop { openbox, i3, xfwm4, kwin, mutter, sway };

X11TestServer::WindowManager windowManagerOf(Desktop d) {
    switch (d) {
    case Desktop::i3: return X11TestServer::WindowManager::i3;
    case Desktop::xfwm4: return X11TestServer::WindowManager::xfwm4;
    case Desktop::kwin: return X11TestServer::WindowManager::kwin;
    case Desktop::mutter: return X11TestServer::WindowManager::mutter;
    default: return X11TestServer::WindowManager::openbox;
    }
}

std::string desktopName(const ::testing::TestParamInfo<Desktop>& info) {
    return info.param == Desktop::sway ? "Sway" : X11TestServer::nameOf(windowManagerOf(info.param));
}

const QColor kOrbBlue(0, 0, 255);

// The orb's content: the left half clear, the right half opaque blue; counts presses.
class DesktopOrbView final : public QWidget {
public:
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), kOrbBlue);
    }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

xcb_atom_t atomOn(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The window the user types in: an ordinary managed window of another client
// (a connection of its own), white, that counts the keys it receives.
class Terminal {
public:
    explicit Terminal(const QRect& r) : rect_(r) {
        c_ = xcb_connect(X11Session::server().display().c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, static_cast<std::int16_t>(r.x()),
                          static_cast<std::int16_t>(r.y()), static_cast<std::uint16_t>(r.width()),
                          static_cast<std::uint16_t>(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const char title[] = "terminal";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1,
                            title);
        const std::uint32_t hints[9] = {1, 1};  // InputHint: takes the keyboard focus
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
        std::uint32_t normal[18] = {1 | 2};  // USPosition, USSize: where it was put
        normal[1] = std::uint32_t(r.x()), normal[2] = std::uint32_t(r.y());
        normal[3] = std::uint32_t(r.width()), normal[4] = std::uint32_t(r.height());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            normal);
        const xcb_atom_t type = atomOn(c_, "_NET_WM_WINDOW_TYPE_NORMAL");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atomOn(c_, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                            &type);
        xcb_map_window(c_, id_);
        xcb_flush(c_);
    }
    ~Terminal() { xcb_disconnect(c_); }

    std::uint32_t id() const { return id_; }
    const QRect& rect() const { return rect_; }
    int keys() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == XCB_KEY_PRESS) ++keys_;
            std::free(e);
        }
        return keys_;
    }
    bool hasFocus() const {
        xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const bool focused = r && r->focus == id_;
        std::free(r);
        return focused;
    }
    bool viewable() const {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, id_), nullptr);
        const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return v;
    }
    // Asks the window manager to raise it (a configure request on a managed window).
    void raise() {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, id_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(c_);
    }
    void setFullScreen() {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = id_;
        m.type = atomOn(c_, "_NET_WM_STATE");
        m.data.data32[0] = 1;  // add
        m.data.data32[1] = atomOn(c_, "_NET_WM_STATE_FULLSCREEN");
        m.data.data32[3] = 1;  // from an application
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_send_event(c_, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&m));
        xcb_flush(c_);
    }

private:
    QRect rect_;
    xcb_connection_t* c_ = nullptr;
    std::uint32_t id_ = 0;
    int keys_ = 0;
};

// Position among the root's children, bottom to top; -1 when not there.
long rootIndex(xcb_window_t window) {
    xcb_connection_t* c = x11::connection();
    const auto top = static_cast<xcb_window_t>(X11Session::topLevelOf(window));
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x11::rootWindow()), nullptr);
    if (!tree) return -1;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    long index = -1;
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        if (kids[i] == top) index = i;
    std::free(tree);
    return index;
}

class OrbDesktop : public ::testing::TestWithParam<Desktop> {
protected:
    void SetUp() override {
        if (GetParam() != Desktop::sway) {
            ASSERT_TRUE(X11Session::server().startWindowManager(windowManagerOf(GetParam())));
        }
        X11Session::pointerTo(200, 1000);
    }
    void TearDown() override {
        windowController.reset();
        if (GetParam() == Desktop::sway) X11Session::server().swaymsg({"workspace", "1"});
        X11Session::server().stopWindowManager();
        X11Session::sync();
    }
    std::string name() const { return QString::fromStdString(desktopName({GetParam(), 0})).toLower().toStdString(); }

    void make() {
        OrbWindowController::Dependencies deps;
        deps.scheduler = scheduler;
        deps.animator = std::make_shared<QtAnimator>(scheduler);
        deps.makeRootView = [this](const std::shared_ptr<OrbController>&) {
            view = new DesktopOrbView;
            return view;
        };
        windowController = OrbWindowController::create(std::move(deps));
        ASSERT_TRUE(X11Session::spinUntil([&] { return window()->isVisible(); }));
    }
    OrbWindow* window() const { return windowController->window(); }
    unsigned long id() const { return window()->nativeWindowId(); }
    bool placedAt(const QRect& expected) {
        return X11Session::spinUntil([&] { return X11Session::serverGeometry(id()) == expected; }, 10000);
    }
    std::string where() const { return X11Session::run({"xwininfo", "-id", X11Session::hex(id())}); }

    // What the screen shows: the Wayland output under sway (grim), the X root elsewhere.
    QImage screen(const std::string& shot) const {
        // The build tree, unless the run (as a user who may not write there) names another place.
        const char* dir = std::getenv("ORB_TEST_OUTPUT_DIR");
        const std::string path = std::string(dir && *dir ? dir : ORB_TEST_OUTPUT_DIR) + "/desktop-" + name() + "-" + shot + ".png";
        if (GetParam() == Desktop::sway) {
            X11Session::run({"grim", path});
            return QImage(QString::fromStdString(path));
        }
        QImage image = X11Session::grab(QRect(0, 0, 1920, 1080));
        image.save(QString::fromStdString(path));
        return image;
    }
    // The screen shows the orb's blue half, flush with the screen's right
    // edge, and its clear half where the window `at` puts it.
    bool orbShows(const std::string& shot, const QRect& at = QRect(1856, 476, 64, 128)) {
        QImage last;
        const int middle = at.x() + at.width() / 2;
        const bool shown = X11Session::spinUntil([&] {
            last = screen(shot);
            return !last.isNull() && last.pixelColor(1919, 540) == kOrbBlue && last.pixelColor(middle + 1, 480) == kOrbBlue &&
                   last.pixelColor(middle - 2, 540) != kOrbBlue;
        }, 10000);
        if (!shown && !last.isNull())
            ADD_FAILURE() << shot << ": at (1919, 540) " << last.pixelColor(1919, 540).name().toStdString() << ", at ("
                          << middle - 2 << ", 540) " << last.pixelColor(middle - 2, 540).name().toStdString();
        return shown;
    }
    // The terminal mapped, managed and given the keyboard by a click.
    void focusTerminal(Terminal& terminal) {
        ASSERT_TRUE(X11Session::spinUntil([&] { return terminal.viewable(); })) << name() << " maps the terminal";
        X11Session::pointerTo(terminal.rect().x() + 100, terminal.rect().y() + 100);
        X11Session::click();
        ASSERT_TRUE(X11Session::spinUntil([&] { return terminal.hasFocus(); })) << name() << ": a click focuses it";
    }

    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<OrbWindowController> windowController;
    DesktopOrbView* view = nullptr;
};

TEST_P(OrbDesktop, TheOrbIsDockedFlushWithTheRightEdgeAndAPanelKeepsTheEdge) {
    make();
    EXPECT_TRUE(placedAt(QRect(1856, 476, 64, 128))) << name() << ": " << where();
    EXPECT_TRUE(orbShows("docked"));
    windowController->setWindowSize(Size{376, 128}, false);
    EXPECT_TRUE(placedAt(QRect(1544, 476, 376, 128))) << name() << ": " << where();
    EXPECT_TRUE(orbShows("panel", QRect(1544, 476, 376, 128)));
    windowController->setWindowSize(Size{64, 128}, false);
    EXPECT_TRUE(placedAt(QRect(1856, 476, 64, 128))) << name() << ": " << where();
}

TEST_P(OrbDesktop, AWindowMappedClickedRaisedOrMadeFullScreenLaterStaysBelowTheOrb) {
    make();
    ASSERT_TRUE(placedAt(QRect(1856, 476, 64, 128))) << where();
    Terminal terminal(QRect(1400, 300, 500, 500));  // under the orb's left half and more
    focusTerminal(terminal);
    const auto orbAbove = [&] {
        const long orb = rootIndex(static_cast<xcb_window_t>(id()));
        return orb >= 0 && orb > rootIndex(terminal.id());
    };
    EXPECT_TRUE(X11Session::spinUntil(orbAbove)) << name() << ": mapped and clicked";
    EXPECT_TRUE(orbShows("above-clicked"));

    terminal.raise();
    EXPECT_TRUE(X11Session::spinUntil(orbAbove)) << name() << ": raised";
    EXPECT_TRUE(orbShows("above-raised"));

    terminal.setFullScreen();
    EXPECT_TRUE(X11Session::spinUntil(
        [&] { return X11Session::serverGeometry(terminal.id()).size() == QSize(1920, 1080); }))
        << name() << " makes it full-screen";
    EXPECT_TRUE(X11Session::spinUntil(orbAbove)) << name() << ": full-screen";
    EXPECT_TRUE(orbShows("above-full-screen"));
    EXPECT_EQ(view->presses, 0);
}

TEST_P(OrbDesktop, TheWindowTheUserTypesInKeepsTheKeyboardWhenTheOrbIsHoveredAndClicked) {
    make();
    EXPECT_TRUE(placedAt(QRect(1856, 476, 64, 128))) << where();
    const QRect orb = X11Session::serverGeometry(id());  // where it is, to hover it even if misplaced
    Terminal terminal(QRect(1200, 200, 600, 600));
    focusTerminal(terminal);
    X11Session::type("ls");
    ASSERT_TRUE(X11Session::spinUntil([&] { return terminal.keys() >= 1; })) << name() << ": typing reaches it";
    X11Session::spinUntil([&] { return terminal.keys() >= 2; }, 2000);
    const int before = terminal.keys();

    // Hovered (focus follows the pointer under i3 and sway), then clicked.
    X11Session::pointerTo(orb.right() - 15, orb.center().y());
    X11Session::pointerTo(orb.right() - 14, orb.center().y() + 20);
    X11Session::sync();
    EXPECT_TRUE(terminal.hasFocus()) << name() << ": hovered, still the terminal's";
    X11Session::click();
    ASSERT_TRUE(X11Session::spinUntil([&] { return view->presses == 1; })) << name() << ": the click acts at once";
    EXPECT_TRUE(terminal.hasFocus()) << name() << ": still the terminal's";
    X11Session::type("orb");
    EXPECT_TRUE(X11Session::spinUntil([&] { return terminal.keys() == before + 3; }, 10000))
        << name() << ": " << terminal.keys() - before << " of 3 keys reached the terminal";
    EXPECT_TRUE(terminal.hasFocus());
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
}

TEST_P(OrbDesktop, TheTooltipShowsBesideItsButton) {
    make();
    EXPECT_TRUE(placedAt(QRect(1856, 476, 64, 128))) << where();
    const QRect orb = X11Session::serverGeometry(id());
    windowController->orbController()->showTooltip("Meet right now", Rect{{10, 40}, {30, 30}});
    OrbTooltip* tooltip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<OrbTooltip*>(w)) tooltip = t;
    ASSERT_NE(tooltip, nullptr);
    ASSERT_TRUE(X11Session::spinUntil([&] { return tooltip->isVisible(); }));
    // The arrow's tip 8 left of the button (10 into the orb), centred on it (55 down).
    const int width = static_cast<int>(tooltip->frame().size.width);
    const QRect expected(orb.x() + 10 - 8 - width, orb.y() + 55 - 10, width, 20);
    EXPECT_TRUE(X11Session::spinUntil([&] { return X11Session::serverGeometry(tooltip->nativeWindowId()) == expected; }))
        << name() << ": " << X11Session::run({"xwininfo", "-id", X11Session::hex(tooltip->nativeWindowId())});
    const QColor body(0x08, 0x0B, 0x0D);
    QImage shot;
    EXPECT_TRUE(X11Session::spinUntil([&] {
        shot = screen("tooltip");
        return !shot.isNull() && shot.pixelColor(expected.x() + 3, expected.y() + 9) == body;
    }, 10000)) << name() << ": the body shows " << shot.pixelColor(expected.x() + 3, expected.y() + 9).name().toStdString();
}

TEST_P(OrbDesktop, TheOrbShowsOnEveryWorkspace) {
    make();
    ASSERT_TRUE(placedAt(QRect(1856, 476, 64, 128))) << where();
    Terminal terminal(QRect(1400, 300, 500, 500));
    ASSERT_TRUE(X11Session::spinUntil([&] { return terminal.viewable(); }));
    const auto terminalShows = [&] {
        const QImage shot = screen("workspace-1");
        return !shot.isNull() && shot.pixelColor(1500, 500) == QColor(Qt::white);
    };
    ASSERT_TRUE(X11Session::spinUntil(terminalShows, 10000)) << name() << ": the terminal on the first workspace";
    switch (GetParam()) {
    case Desktop::openbox:
    case Desktop::xfwm4:
    case Desktop::kwin:
    case Desktop::mutter:
    {
        // As many desktops as openbox's default, whatever an earlier window manager left on the root;
        // mutter's are dynamic (one more than those in use) and it may not take the number.
        const auto desktops = [] { return std::atoi(X11Session::run({"xdotool", "get_num_desktops"}).c_str()); };
        if (desktops() < 2) {
            X11Session::run({"xdotool", "set_num_desktops", "4"});
            X11Session::spinUntil([&] { return desktops() >= 2; }, 5000);
        }
        // Another than the one it starts on: xfwm4 and mutter start on the one an earlier one left current.
        const int current = std::atoi(X11Session::run({"xdotool", "get_desktop"}).c_str());
        X11Session::run({"xdotool", "set_desktop", current == 0 ? "1" : "0"});
        break;
    }
    case Desktop::i3: X11Session::run({"i3-msg", "workspace", "2"}); break;
    case Desktop::sway: X11Session::server().swaymsg({"workspace", "2"}); break;
    }
    EXPECT_TRUE(X11Session::spinUntil([&] { return !terminalShows(); }, 10000))
        << name() << ": the terminal stays on the first workspace; "
        << X11Session::run({"xprop", "-root", "_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS"})
        << "the terminal " << (terminal.viewable() ? "viewable" : "not viewable");
    EXPECT_TRUE(orbShows("workspace-2"));
    EXPECT_EQ(X11Session::serverGeometry(id()), QRect(1856, 476, 64, 128));
}

#ifndef ORB_X11_SWAY
// i3 with its bar: i3 keeps the bar's edge free, but it neither lists the bar
// among its clients nor publishes a work area. The bar's window, held in a
// frame of i3's, carries the strut.
class OrbBesideI3Bar : public OrbDesktop {
protected:
    void SetUp() override { X11Session::pointerTo(200, 1000); }  // i3 is started by each test, with its bar

    void startWithBar(const std::string& position) {
        ASSERT_TRUE(X11Session::server().startWindowManager(X11TestServer::WindowManager::i3,
                                                            "bar {\n  position " + position + "\n}\n"));
    }
    // The bar's docked window where the X server has it, once i3 shows it (empty until then).
    static QRect bar() {
        QRect r;
        X11Session::spinUntil([&] {
            const std::string id = X11Session::run({"xdotool", "search", "--onlyvisible", "--class", "i3bar"});
            r = id.empty() ? QRect() : X11Session::serverGeometry(std::strtoul(id.c_str(), nullptr, 10));
            return !r.isEmpty() && r.width() == 1920;
        }, 10000);
        return r;
    }
    // Docked at the vertical centre of the screen less the bar, right edge flush, in X pixels
    // (rounded as the window's frame is, from screen coordinates with y upwards).
    static QRect dockedBeside(const QRect& bar) {
        const double top = bar.top() == 0 ? bar.height() : 0;
        const double middle = top + (1080 - bar.height()) / 2.0;
        return QRect(1856, int(std::lround(middle - 64)), 64, 128);
    }
    const QRect centred{1856, 476, 64, 128};
};

TEST_P(OrbBesideI3Bar, AtTheBottomTheOrbIsCentredAboveItAndReDockedWhenItGoesAndComesBack) {
    startWithBar("bottom");
    const QRect docked = bar();
    ASSERT_EQ(docked.bottom(), 1079) << X11Session::run({"xwininfo", "-root", "-tree"});
    ASSERT_GT(docked.height(), 10);
    make();
    EXPECT_TRUE(placedAt(dockedBeside(docked))) << "the bar " << docked.height() << " high: " << where();

    // Hidden: i3bar destroys its docked window (and keeps an override-redirect one, unmapped).
    X11Session::run({"i3-msg", "bar", "mode", "invisible"});
    EXPECT_TRUE(placedAt(centred)) << "no bar: " << where();
    // Hidden mode shows that window over the others while a key is held: not a dock.
    X11Session::run({"i3-msg", "bar", "mode", "hide"});
    X11Session::run({"xdotool", "keydown", "super"});
    EXPECT_TRUE(X11Session::spinUntil([] {
        return !X11Session::run({"xdotool", "search", "--onlyvisible", "--class", "i3bar"}).empty();
    }, 10000)) << "the key held shows the bar";
    for (int i = 0; i < 5; ++i) X11Session::sync();  // its events and what they would cause
    EXPECT_EQ(X11Session::serverGeometry(id()), centred) << "the bar shown for a moment";
    X11Session::run({"xdotool", "keyup", "super"});
    // Docked again: a new window in a new frame.
    X11Session::run({"i3-msg", "bar", "mode", "dock"});
    EXPECT_TRUE(placedAt(dockedBeside(docked))) << "the bar back: " << where();
}

TEST_P(OrbBesideI3Bar, AtTheTopTheOrbIsCentredBelowIt) {
    startWithBar("top");
    const QRect docked = bar();
    ASSERT_EQ(docked.top(), 0) << X11Session::run({"xwininfo", "-root", "-tree"});
    make();
    EXPECT_TRUE(placedAt(dockedBeside(docked))) << "the bar " << docked.height() << " high: " << where();
}
#endif

#ifdef ORB_X11_SWAY
INSTANTIATE_TEST_SUITE_P(Wayland, OrbDesktop, ::testing::Values(Desktop::sway), desktopName);
#else
INSTANTIATE_TEST_SUITE_P(X11, OrbDesktop,
                         ::testing::Values(Desktop::openbox, Desktop::i3, Desktop::xfwm4, Desktop::kwin, Desktop::mutter),
                         desktopName);
INSTANTIATE_TEST_SUITE_P(X11, OrbBesideI3Bar, ::testing::Values(Desktop::i3), desktopName);
#endif

}  // namespace
}  // namespace orb

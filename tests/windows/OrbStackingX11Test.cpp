// The orb among other programs' unmanaged windows on a real X server: a
// notification over it keeps what it draws and its clicks, and a lock screen
// never shows a frame of the orb, whether it came first or the orb did.
#include "OrbX11Fixture.h"
#include "StackingRecord.h"

#include <QProcess>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/CompositorWatch.h"
#include "platform/linux/FloatingWindow.h"
#include "platform/linux/PointerAreaWindow.h"
#include "platform/linux/WindowStacking.h"
#include "support/RecordingBroadcaster.h"

namespace orb {
namespace {

using test::X11Session;
using x11test::kAway;
using x11test::OrbOnX11;
using x11test::save;
using x11test::connectToDisplay;
using x11test::isOurs;
using x11test::StackingRecord;
using x11test::viewableOn;

constexpr std::uint32_t kNotificationColour = 0x008000;
constexpr std::uint32_t kLockColour = 0x202020;
// Where the crescent takes clicks while docked (the box at rest).
const QPoint kCrescent(1905, 540);
// Everything the orb may cover in the states these tests show.
const QRect kOrbArea(1400, 300, 520, 480);

// Another program's top level, filled with one colour, on a connection of its
// own: override-redirect (a notification, a lock screen) or one that a window
// manager manages (where one runs). Counts the presses it receives.
class ForeignWindow {
public:
    ForeignWindow(const QRect& r, std::uint32_t rgb, bool overrideRedirect) : c_(connectToDisplay()) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, static_cast<std::int16_t>(r.x()),
                          static_cast<std::int16_t>(r.y()), static_cast<std::uint16_t>(r.width()),
                          static_cast<std::uint16_t>(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        std::uint32_t normal[18] = {1 | 2};  // USPosition, USSize: a window manager keeps it where it was put
        normal[1] = std::uint32_t(r.x()), normal[2] = std::uint32_t(r.y());
        normal[3] = std::uint32_t(r.width()), normal[4] = std::uint32_t(r.height());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            normal);
        xcb_map_window(c_, id_);
        sync();
    }
    ~ForeignWindow() { xcb_disconnect(c_); }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    std::uint32_t id() const { return id_; }
    bool viewable() const { return viewableOn(c_, id_); }
    int presses() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) ++presses_;
            std::free(e);
        }
        return presses_;
    }
    // Raises itself (a window manager, for a managed one).
    void raise() {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, id_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }
    void lower() {
        const std::uint32_t below = XCB_STACK_MODE_BELOW;
        xcb_configure_window(c_, id_, XCB_CONFIG_WINDOW_STACK_MODE, &below);
        sync();
    }
    void unmap() {
        xcb_unmap_window(c_, id_);
        sync();
    }
    // Moves itself (a window manager moves its frame, for a managed one).
    void move(int x, int y) {
        const std::uint32_t xy[] = {std::uint32_t(x), std::uint32_t(y)};
        xcb_configure_window(c_, id_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
        xcb_flush(c_);
    }
    void finish() { sync(); }

private:
    // Done by the server before anything this process asks next: requests of
    // two connections are otherwise taken in any order.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    std::uint32_t id_ = 0;
    int presses_ = 0;
};

// Mapped windows of ours that stand above `cover` while it is mapped, at any
// moment of the record; empty when none ever did.
std::string oursEverAbove(StackingRecord& record, std::uint32_t cover) {
    std::string found;
    record.replay([&](const std::vector<std::uint32_t>& order, const std::set<std::uint32_t>& mapped) {
        if (!found.empty() || !mapped.count(cover)) return;
        const auto at = std::find(order.begin(), order.end(), cover);
        for (auto it = at == order.end() ? order.end() : at + 1; it != order.end(); ++it)
            if (isOurs(*it) && mapped.count(*it)) found += X11Session::hex(*it) + " ";
    });
    return found;
}

// The orb's area, read back as fast as the X server answers, on a thread and
// a connection of its own, from before the orb starts until stop(): how many
// captures showed anything but `colour`.
class PixelSampler {
public:
    PixelSampler(const QRect& area, std::uint32_t colour) : area_(area), colour_(colour), thread_([this] { run(); }) {}
    ~PixelSampler() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int captures() const { return captures_; }
    int showingOther() const { return other_; }
    const QImage& firstOther() const { return firstOther_; }

private:
    void run() {
        xcb_connection_t* c = connectToDisplay();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        while (!stop_) {
            xcb_get_image_reply_t* reply = xcb_get_image_reply(
                c,
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(area_.x()),
                              static_cast<std::int16_t>(area_.y()), static_cast<std::uint16_t>(area_.width()),
                              static_cast<std::uint16_t>(area_.height()), ~0u),
                nullptr);
            if (!reply) break;
            const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
            const int count = area_.width() * area_.height();
            const bool other = std::any_of(pixels, pixels + count, [&](std::uint32_t p) { return (p & 0xFFFFFF) != colour_; });
            if (other && other_++ == 0)
                firstOther_ = QImage(xcb_get_image_data(reply), area_.width(), area_.height(), area_.width() * 4,
                                     QImage::Format_RGB32).copy();
            ++captures_;
            std::free(reply);
        }
        xcb_disconnect(c);
    }

    const QRect area_;
    const std::uint32_t colour_;
    std::atomic<bool> stop_{false};
    int captures_ = 0;  // read after the thread ends
    int other_ = 0;
    QImage firstOther_;
    std::thread thread_;
};

// Without a compositor: mutter, which is one too, is not among them.
enum class Manager { none, openbox, xfwm4, kwin };

X11TestServer::WindowManager windowManagerOf(Manager m) {
    return m == Manager::xfwm4 ? X11TestServer::WindowManager::xfwm4
           : m == Manager::kwin ? X11TestServer::WindowManager::kwin
                                : X11TestServer::WindowManager::openbox;
}

const Manager kManagers[] = {Manager::none, Manager::openbox, Manager::xfwm4, Manager::kwin};

std::string managerName(const ::testing::TestParamInfo<Manager>& info) {
    return info.param == Manager::none ? "NoWindowManager" : X11TestServer::nameOf(windowManagerOf(info.param));
}

class OrbAmongUnmanaged : public OrbOnX11, public ::testing::WithParamInterface<Manager> {
protected:
    void SetUp() override {
        if (GetParam() != Manager::none) {
            ASSERT_TRUE(X11Session::server().startWindowManager(windowManagerOf(GetParam())));
        }
        // Without a compositor: the crescent's clear parts take the pointer through the input-only window.
        ASSERT_FALSE(CompositorWatch::shared().isActive());
        X11Session::run({"xsetroot", "-solid", "white"});
        pointer(kAway, false);
    }
    void TearDown() override {
        OrbOnX11::TearDown();
        X11Session::run({"xsetroot", "-def"});
    }
    std::string desktop() const {
        return GetParam() == Manager::none ? "no window manager"
                                           : QString(X11TestServer::nameOf(windowManagerOf(GetParam()))).toLower().toStdString();
    }
    // For the names of saved images.
    std::string shotName() const { return GetParam() == Manager::none ? "plain" : desktop(); }
    void makeRecorded() {
        make();
        windowController->orbController()->setIPCServer(broadcaster);
    }
    int primaryClicks() const {
        int n = 0;
        for (const auto& m : broadcaster->messages())
            if (m.is_object() && m.value("message", "") == "orb.click.primary") ++n;
        return n;
    }
    static QColor pixel(const QPoint& p) { return X11Session::grab(QRect(p, QSize(1, 1))).pixelColor(0, 0); }

    std::shared_ptr<RecordingBroadcaster> broadcaster = std::make_shared<RecordingBroadcaster>();
};

using ANotification = OrbAmongUnmanaged;

TEST_P(ANotification, OverTheOrbStaysOnTopAndKeepsItsClicks) {
    ForeignWindow work(QRect(1300, 250, 560, 600), 0xFFFFFF, false);  // a window the user works in, under the orb
    ASSERT_TRUE(X11Session::spinUntil([&] { return work.viewable(); }));
    makeRecorded();
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    ForeignWindow notification(QRect(1700, 400, 220, 280), kNotificationColour, true);
    ASSERT_TRUE(X11Session::spinUntil([&] { return notification.viewable(); }));
    const QColor green(0, 0x80, 0);

    const auto expectOnTopWithItsClicks = [&](const std::string& after, OrbState expected) {
        const PointerAreaWindow* input = window()->pointerAreaWindow();
        ASSERT_NE(input, nullptr);
        EXPECT_TRUE(input->isMapped()) << after << ": the input-only window is there to be tested";
        EXPECT_TRUE(X11Session::spinUntil([&] { return pixel(kCrescent) == green; }, 5000))
            << desktop() << ", " << after << ": " << pixel(kCrescent).name().toStdString() << " at the crescent";
        const int presses = notification.presses();
        const int clicks = primaryClicks();
        pointer(kCrescent, false);
        X11Session::run({"xdotool", "click", "1"});
        EXPECT_TRUE(X11Session::spinUntil([&] { return notification.presses() == presses + 1; }, 5000))
            << desktop() << ", " << after << ": the notification got no click";
        barrier.pass();
        scheduler->advance(0.5);
        X11Session::sync();
        EXPECT_EQ(primaryClicks(), clicks) << desktop() << ", " << after << ": the orb took the click";
        EXPECT_EQ(state(), expected) << desktop() << ", " << after;
        save(X11Session::grab(kOrbArea), std::string("notification-") + shotName() + "-" + after);
        park();
    };
    expectOnTopWithItsClicks("mapped", OrbState::crescentIdle);

    for (OrbState s : {OrbState::expandedReady, OrbState::crescentIdle, OrbState::panelDetectedInstantMeeting,
                       OrbState::crescentIdle, OrbState::expandedReady, OrbState::crescentIdle})
        update(s, [](IPCStateUpdate& u) { u.title = "Meeting detected"; });
    expectOnTopWithItsClicks("state-changes", OrbState::crescentIdle);

    // The tooltip a hover shows, beside the orb's button (under the notification, where no hover reaches).
    update(OrbState::expandedReady);
    windowController->orbController()->showTooltip("Meet right now", Rect{{10, 40}, {30, 30}});
    ASSERT_TRUE(X11Session::spinUntil([&] { return tooltip() && tooltip()->isVisible(); }));
    settle();
    save(X11Session::grab(kOrbArea), std::string("notification-tooltip-") + shotName());
    const QRect under = X11Session::serverGeometry(tooltip()->nativeWindowId()) & QRect(1700, 400, 220, 280);
    ASSERT_FALSE(under.isEmpty()) << "the tooltip lies under the notification";
    EXPECT_EQ(pixel(under.center()), green) << desktop() << ": the tooltip shows over the notification";
    windowController->orbController()->hideTooltip();
    update(OrbState::crescentIdle);
    expectOnTopWithItsClicks("tooltip", OrbState::crescentIdle);

    // Moved away and docked again.
    window()->setFrameOrigin(Point{1000, 300});
    ASSERT_TRUE(serverGeometryBecomes(QRect(1000, 1080 - 300 - 128, 64, 128)))
        << X11Session::serverGeometry(id()).y();
    windowController->positionOnRightEdge();
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    settle();
    expectOnTopWithItsClicks("re-dock", OrbState::crescentIdle);
}

INSTANTIATE_TEST_SUITE_P(X11, ANotification, ::testing::ValuesIn(kManagers), managerName);

// A full-screen override-redirect window that never raises itself: the
// strictest lock screen.
using ALockScreen = OrbAmongUnmanaged;

TEST_P(ALockScreen, UpBeforeTheOrbStartsNeverShowsAFrameOfIt) {
    ForeignWindow lock(QRect(0, 0, 1920, 1080), kLockColour, true);
    ASSERT_TRUE(X11Session::spinUntil([&] { return lock.viewable(); }));
    X11Session::sync();
    StackingRecord record;
    PixelSampler sampler(kOrbArea, kLockColour);

    makeRecorded();
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    update(OrbState::panelDetectedInstantMeeting, [](IPCStateUpdate& u) {
        u.title = "Quarterly numbers with Dana";
        u.attendees = std::vector<IPCAttendee>{IPCAttendee{"Dana Whitfield", "dana@example.com", std::nullopt}};
    });
    ASSERT_GT(X11Session::serverGeometry(id()).width(), 300) << "the panel is out";
    pointer(QPoint(1700, 540), false);
    X11Session::run({"xdotool", "click", "1"});
    EXPECT_TRUE(X11Session::spinUntil([&] { return lock.presses() == 1; }, 5000)) << "the lock screen has the click";
    barrier.pass();
    update(OrbState::crescentIdle);
    barrier.pass();

    sampler.stop();
    EXPECT_GT(sampler.captures(), 0);
    EXPECT_EQ(sampler.showingOther(), 0) << desktop() << ": " << sampler.showingOther() << " of " << sampler.captures()
                                         << " captures showed something on the lock screen";
    if (!sampler.firstOther().isNull()) save(sampler.firstOther(), "lock-screen-first-frame");
    EXPECT_EQ(oursEverAbove(record, lock.id()), "") << desktop() << ": mapped above the lock screen at some moment";
    EXPECT_EQ(primaryClicks(), 0);

    // The lock screen goes: the orb shows where it stands.
    lock.unmap();
    EXPECT_TRUE(X11Session::spinUntil([&] {
        const QColor tip = pixel(QPoint(1917, 540));
        return tip != QColor(Qt::white) && tip != QColor(0x20, 0x20, 0x20);
    }, 5000)) << desktop() << ": the crescent's tip shows " << pixel(QPoint(1917, 540)).name().toStdString();
    save(X11Session::grab(kOrbArea), std::string("lock-screen-gone-") + shotName());
}

INSTANTIATE_TEST_SUITE_P(X11, ALockScreen, ::testing::ValuesIn(kManagers), managerName);

// A window manager's managed window raised again and again: each time the
// orb's windows go back above it once, and no more; openbox raises its
// frames below a window of its own that ours stand above, and they need not move.
using RestackingAfterAManagedWindow = OrbAmongUnmanaged;

TEST_P(RestackingAfterAManagedWindow, IsOnePassOfOursForEachOfItsRaises) {
    ForeignWindow work(QRect(1300, 250, 560, 600), 0xFFFFFF, false);
    ASSERT_TRUE(X11Session::spinUntil([&] { return work.viewable(); }));
    make();
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    barrier.pass();
    StackingRecord record;
    const int before = FloatingWindow::stackingCounts().restacks;
    constexpr int kRaises = 5;
    for (int i = 0; i < kRaises; ++i) {
        work.raise();
        barrier.pass();
        X11Session::sync();
    }
    barrier.pass();
    const int passes = FloatingWindow::stackingCounts().restacks - before;
    if (GetParam() == Manager::openbox)
        EXPECT_EQ(passes, 0) << desktop() << ": a raised frame stays below the orb";
    else
        EXPECT_GE(passes, 1) << desktop() << ": the orb went back above the raised window";
    EXPECT_LE(passes, kRaises) << desktop();
    record.replay({});
    const int moves = record.movesOfOurs();
    barrier.pass();
    X11Session::sync();
    record.replay({});
    EXPECT_EQ(record.movesOfOurs(), moves) << desktop() << ": nothing moves at rest";
    EXPECT_EQ(FloatingWindow::stackingCounts().restacks - before, passes);
    EXPECT_TRUE(X11Session::spinUntil([&] { return pixel(QPoint(1917, 540)) != QColor(Qt::white); }, 5000))
        << desktop() << ": the orb shows above the raised window";
}

// xfwm4 and KWin leave a window that asks to be raised under the orb: no pass is due there.
INSTANTIATE_TEST_SUITE_P(X11, RestackingAfterAManagedWindow, ::testing::Values(Manager::none, Manager::openbox),
                         managerName);

// Where a top level stands now, from its parent's origin (its border's corner).
QPoint placeOf(std::uint32_t window) {
    xcb_connection_t* c = x11::connection();
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const QPoint at = g ? QPoint(g->x, g->y) : QPoint(-1, -1);
    std::free(g);
    return at;
}

std::string countsText(const StackingCounts& c) {
    return std::to_string(c.passes) + " passes, " + std::to_string(c.restacks) + " restacks, " +
           std::to_string(c.requests) + " requests";
}

// Other programs' windows moved about, each keeping its place in the stack:
// reading their events is all it costs, with no pass over the stack and no
// request of ours. A raise is seen, and costs one pass.
using WindowsMovingInTheirPlace = OrbAmongUnmanaged;

TEST_P(WindowsMovingInTheirPlace, CostNoPassAndNoRequest) {
    ForeignWindow work(QRect(1300, 250, 560, 600), 0xFFFFFF, false);
    ForeignWindow menu(QRect(200, 200, 300, 100), kNotificationColour, true);
    ASSERT_TRUE(X11Session::spinUntil([&] { return work.viewable() && menu.viewable(); }));
    make();
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    settle();
    const FloatingWindowStacking* stacking = FloatingWindowStacking::watch();
    ASSERT_NE(stacking, nullptr);
    const std::uint32_t frame = std::uint32_t(X11Session::topLevelOf(work.id()));
    // The orb's stack has the window where the server has it now.
    const auto seen = [&](std::uint32_t window) {
        return X11Session::spinUntil([&] {
            const QPoint at = placeOf(window);
            const StackingOrder::Window* w = stacking->order().find(window);
            return w && w->rect.x == at.x() && w->rect.y == at.y();
        }, 10000);
    };
    ASSERT_TRUE(seen(frame) && seen(menu.id()));
    StackingRecord record;
    const StackingCounts before = FloatingWindow::stackingCounts();

    for (int i = 1; i <= 100; ++i) {
        work.move(1300 - 3 * i, 250 + i % 7);
        menu.move(200 + 2 * i, 200 + i % 5);
    }
    work.finish();
    menu.finish();
    EXPECT_EQ(placeOf(menu.id()), QPoint(400, 200));
    // The window manager has moved the frame as last asked (it does so after the client asked).
    EXPECT_TRUE(X11Session::spinUntil([&] { return placeOf(frame) == QPoint(1000, 252); }, 10000))
        << desktop() << ": the frame at " << placeOf(frame).x() << ", " << placeOf(frame).y();
    ASSERT_TRUE(seen(frame)) << desktop() << ": the last move of the managed window read";
    ASSERT_TRUE(seen(menu.id())) << desktop() << ": the last move of the override-redirect one read";
    const StackingCounts after = FloatingWindow::stackingCounts();
    EXPECT_EQ(after.passes, before.passes) << desktop() << ": " << countsText(before) << " before, " << countsText(after);
    EXPECT_EQ(after.requests, before.requests) << desktop();
    EXPECT_EQ(after.restacks, before.restacks) << desktop();
    record.replay({});
    EXPECT_EQ(record.movesOfOurs(), 0) << desktop();

    // A change of the stack is seen: the other program's window lowered to
    // the bottom, where it may stand.
    menu.lower();
    EXPECT_TRUE(X11Session::spinUntil([&] { return FloatingWindow::stackingCounts().passes == after.passes + 1; }, 10000))
        << desktop() << ": " << countsText(FloatingWindow::stackingCounts());
    barrier.pass();
    EXPECT_EQ(FloatingWindow::stackingCounts().passes, after.passes + 1) << desktop();
    EXPECT_EQ(FloatingWindow::stackingCounts().restacks, after.restacks) << desktop();
}

INSTANTIATE_TEST_SUITE_P(X11, WindowsMovingInTheirPlace, ::testing::Values(Manager::none, Manager::openbox),
                         [](const auto& info) { return info.param == Manager::openbox ? "Openbox" : "NoWindowManager"; });

// Real lock screens: i3lock raises itself again whenever something covers
// it; xscreensaver never does. Both are override-redirect windows over the
// whole screen.
enum class Lock { i3lock, xscreensaver };

class UnderALockScreen : public OrbAmongUnmanaged {
protected:
    void TearDown() override {
        if (lock_.state() != QProcess::NotRunning) {
            // Told first: xscreensaver draws its lock through a child of its
            // own, which outlives a killed parent and keeps its window up.
            if (lock() == Lock::xscreensaver) X11Session::server().run(asLockUser({"xscreensaver-command", "-exit"}));
            lock_.kill();
            lock_.waitForFinished(10000);
        }
        // xscreensaver's drawing child keeps its window on the server past its
        // end (retained): the tests after this one need the screen unlocked.
        for (int i = 0; i < 10 && lockWindow() != 0; ++i) {
            xcb_kill_client(x11::connection(), lockWindow());
            X11Session::sync();
        }
        EXPECT_EQ(lockWindow(), 0u) << lockName() << "'s window is still there";
        if (!home_.empty()) std::filesystem::remove_all(home_);
        OrbAmongUnmanaged::TearDown();
    }
    virtual Lock lock() const = 0;
    const char* lockName() const { return lock() == Lock::i3lock ? "i3lock" : "xscreensaver"; }
    std::uint32_t colour() const { return lock() == Lock::i3lock ? kLockColour : 0x000000; }

    // xscreensaver refuses to lock for root: as nobody then, else as whoever runs the test.
    std::vector<std::string> asLockUser(std::vector<std::string> argv) const {
        std::vector<std::string> full;
        if (geteuid() == 0) full = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        full.insert(full.end(), {"env", "HOME=" + home_});
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }
    // Started, locked and covering the screen; its window.
    std::uint32_t startLock() {
        if (lock() == Lock::i3lock) {
            lock_.start("i3lock", {"-n", "-c", "202020"});
        } else {
            char dir[] = "/tmp/orb-xscreensaver-XXXXXX";
            home_ = mkdtemp(dir) ? dir : "";
            std::ofstream(home_ + "/.xscreensaver") << "mode: blank\nsplash: False\nfade: False\nunfade: False\n";
            if (geteuid() == 0) {
                const int rc = chown(home_.c_str(), 65534, 65534) | chown((home_ + "/.xscreensaver").c_str(), 65534, 65534);
                EXPECT_EQ(rc, 0);
            }
            const std::vector<std::string> argv = asLockUser({"xscreensaver", "-no-splash"});
            QStringList args;
            for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
            lock_.start(QString::fromStdString(argv[0]), args);
        }
        EXPECT_TRUE(lock_.waitForStarted(10000)) << lockName() << " runs";
        if (lock() == Lock::xscreensaver) {
            EXPECT_TRUE(X11Session::spinUntil([&] {
                return X11Session::server().run(asLockUser({"xscreensaver-command", "-lock"})).status == 0;
            }, 20000)) << "xscreensaver locks";
        }
        std::uint32_t window = 0;
        EXPECT_TRUE(X11Session::spinUntil([&] {
            window = lockWindow();
            return window && orbAreaIsLocked();
        }, 20000)) << lockName() << " covers the screen: " << lock_.readAllStandardError().toStdString();
        return window;
    }
    bool orbAreaIsLocked() const {
        const QImage shot = X11Session::grab(kOrbArea);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if ((shot.pixel(x, y) & 0xFFFFFF) != colour()) return false;
        return !shot.isNull();
    }
    // The highest mapped, override-redirect, full-screen top level of another program.
    static std::uint32_t lockWindow() {
        xcb_connection_t* c = x11::connection();
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x11::rootWindow()), nullptr);
        if (!tree) return 0;
        std::uint32_t found = 0;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (isOurs(kids[i])) continue;
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
            const bool candidate = a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (candidate && X11Session::serverGeometry(kids[i]).size() == QSize(1920, 1080)) found = kids[i];
        }
        std::free(tree);
        return found;
    }
    void showPanels() {
        for (OrbState s : {OrbState::panelDetectedInstantMeeting, OrbState::expandedReady, OrbState::crescentIdle,
                           OrbState::panelDetectedInstantMeeting})
            update(s, [](IPCStateUpdate& u) {
                u.title = "Quarterly numbers with Dana";
                u.attendees = std::vector<IPCAttendee>{IPCAttendee{"Dana Whitfield", "dana@example.com", std::nullopt}};
            });
        barrier.pass();
    }
    // Nothing of the orb on the lock screen at any moment, and no raise war.
    void expectHidden(StackingRecord& record, PixelSampler& sampler, std::uint32_t window, const std::string& when) {
        sampler.stop();
        const std::string shot = std::string(lockName()) + "-" + when;
        EXPECT_EQ(sampler.showingOther(), 0) << desktop() << ", " << shot << ": " << sampler.showingOther() << " of "
                                             << sampler.captures() << " captures showed the orb";
        if (!sampler.firstOther().isNull()) save(sampler.firstOther(), shot + "-first-frame");
        EXPECT_EQ(oursEverAbove(record, window), "") << desktop() << ", " << shot;
        EXPECT_EQ(record.moves(window), 0) << desktop() << ", " << shot << ": the lock screen had to raise itself";
        EXPECT_TRUE(orbAreaIsLocked()) << desktop() << ", " << shot;
        save(X11Session::grab(kOrbArea), shot);
    }
    void lockThenStart() {
        const std::uint32_t window = startLock();
        ASSERT_NE(window, 0u);
        StackingRecord record;
        PixelSampler sampler(kOrbArea, colour());
        make();
        ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
        showPanels();
        expectHidden(record, sampler, window, "started-locked");
    }
    void startThenLock() {
        make();
        ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
        const std::uint32_t window = startLock();
        ASSERT_NE(window, 0u);
        StackingRecord record;
        PixelSampler sampler(kOrbArea, colour());
        showPanels();
        expectHidden(record, sampler, window, "locked-later");
    }

    QProcess lock_;
    std::string home_;
};

class UnderI3lock : public UnderALockScreen {
    Lock lock() const override { return Lock::i3lock; }
};
TEST_P(UnderI3lock, TheOrbStartedOnTheLockedScreenNeverShows) { lockThenStart(); }
TEST_P(UnderI3lock, TheLockCoversTheOrbThroughStateUpdates) { startThenLock(); }
INSTANTIATE_TEST_SUITE_P(X11, UnderI3lock, ::testing::ValuesIn(kManagers), managerName);

class UnderXscreensaver : public UnderALockScreen {
    Lock lock() const override { return Lock::xscreensaver; }
};
TEST_P(UnderXscreensaver, TheOrbStartedOnTheLockedScreenNeverShows) { lockThenStart(); }
TEST_P(UnderXscreensaver, TheLockCoversTheOrbThroughStateUpdates) { startThenLock(); }
INSTANTIATE_TEST_SUITE_P(X11, UnderXscreensaver, ::testing::ValuesIn(kManagers), managerName);

// Among the window manager's own windows: its frames, its input-only windows
// (mutter's full-screen guard, KWin's screen edges) and its hidden helpers
// (xfwm4's) stand below the orb, which takes every click on what it shows and
// is never covered when the user activates a window under it.
using WM = test::X11TestServer::WindowManager;

class OrbAmongTheWindowManagers : public OrbOnX11, public ::testing::WithParamInterface<WM> {
protected:
    void SetUp() override {
        ASSERT_TRUE(X11Session::server().startWindowManager(GetParam(), config()));
        X11Session::run({"xsetroot", "-solid", "white"});
        pointer(kAway, false);
    }
    void TearDown() override {
        // mutter is also the compositing manager: gone before the fixture waits for none.
        X11Session::server().stopWindowManager();
        OrbOnX11::TearDown();
        X11Session::run({"xsetroot", "-def"});
    }
    virtual std::string config() const { return {}; }
    const char* desktop() const { return test::X11TestServer::nameOf(GetParam()); }
    void makeRecorded() {
        make();
        windowController->orbController()->setIPCServer(broadcaster);
    }
    int messages(const std::string& name) const {
        int n = 0;
        for (const auto& m : broadcaster->messages())
            if (m.is_object() && (m.value("message", "") == name || m.value("action", "") == name)) ++n;
        return n;
    }
    std::string sent() const {
        std::string all;
        for (const auto& m : broadcaster->messages()) all += m.dump() + "\n";
        return all;
    }
    // A real click there, the orb's reply to it read.
    void clickAt(const QPoint& p) {
        X11Session::run({"xdotool", "mousemove", std::to_string(p.x() - 1), std::to_string(p.y())});
        X11Session::run({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())});
        X11Session::run({"xdotool", "click", "1"});
        barrier.pass();
        scheduler->advance(0.5);
        X11Session::sync();
    }

    // The stack as the orb holds it, bottom to top.
    static std::string stackText() {
        const FloatingWindowStacking* stacking = FloatingWindowStacking::watch();
        if (!stacking) return "";
        std::string text = "\nthe stack the orb holds, bottom to top:\n";
        for (const StackingOrder::Window& w : stacking->order().windows()) {
            text += X11Session::hex(w.id) + (w.mapped ? " mapped" : " unmapped") + (w.overrideRedirect ? " override" : "") +
                    (w.inputOnly.value_or(false) ? " input-only" : "") + (w.holdsClient.value_or(false) ? " client" : "") +
                    (stacking->order().isWindowManagers(w.id) ? " (the window manager's)" : "") + " " +
                    std::to_string(w.rect.width) + "x" + std::to_string(w.rect.height) + "+" + std::to_string(w.rect.x) +
                    "+" + std::to_string(w.rect.y) + "\n";
        }
        return text;
    }

    std::shared_ptr<RecordingBroadcaster> broadcaster = std::make_shared<RecordingBroadcaster>();
};

// With no window open, "below every other window" would be below mutter's
// guard window, which takes every click.
using WithNoWindowOpen = OrbAmongTheWindowManagers;

TEST_P(WithNoWindowOpen, AClickOnTheButtonAfterTheTooltipHasShownReachesTheOrb) {
    makeRecorded();
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    update(OrbState::expandedReady);
    windowController->orbController()->showTooltip("Meet right now", Rect{{10, 40}, {30, 30}});
    ASSERT_TRUE(X11Session::spinUntil([&] { return tooltip() && tooltip()->isVisible(); }));
    settle();
    // The tooltip's place is taken as it maps; whatever the window manager does after, it has done.
    X11Session::sync();
    save(X11Session::grab(kOrbArea), std::string("no-window-open-tooltip-") + desktop());
    const std::uint32_t under = x11::windowUnderPointer();
    clickAt(QPoint(1888, 540));
    EXPECT_TRUE(X11Session::spinUntil([&] { return messages("orb.click.primary") == 1; }, 5000))
        << desktop() << ": the click reached " << X11Session::hex(x11::windowUnderPointer()) << " (before: "
        << X11Session::hex(under) << "), the orb sent:\n" << sent() << stackText();
}

INSTANTIATE_TEST_SUITE_P(X11, WithNoWindowOpen, ::testing::Values(WM::mutter, WM::openbox, WM::xfwm4, WM::kwin),
                         test::windowManagerName);

// KWin's 3-pixel input-only window along an edge with an action.
class WithAScreenEdgeAction : public OrbAmongTheWindowManagers {
    std::string config() const override { return "[ElectricBorders]\nRight=ShowDesktop\n"; }
};

TEST_P(WithAScreenEdgeAction, AClickOnTheOrbsLastColumnReachesIt) {
    makeRecorded();
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    settle();
    X11Session::sync();
    clickAt(QPoint(1919, 540));
    EXPECT_TRUE(X11Session::spinUntil([&] { return messages("orb.click.primary") == 1; }, 5000))
        << desktop() << ": the orb sent:\n" << sent();
    save(X11Session::grab(kOrbArea), std::string("screen-edge-") + desktop());
}

INSTANTIATE_TEST_SUITE_P(X11, WithAScreenEdgeAction, ::testing::Values(WM::kwin), test::windowManagerName);

// Windows under the orb activated in turn, as a user clicks from one to the
// other: the stack replayed after each one never had a frame above the orb.
using ActivatingWindowsUnderTheOrb = OrbAmongTheWindowManagers;

std::uint32_t activeWindow() {
    xcb_connection_t* c = x11::connection();
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, x11::rootWindow(), x11::atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::uint32_t active = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        active = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    std::free(r);
    return active;
}

TEST_P(ActivatingWindowsUnderTheOrb, NeverCoversIt) {
    ForeignWindow first(QRect(1300, 250, 600, 600), 0xFFFFFF, false);
    ForeignWindow second(QRect(1350, 300, 560, 560), 0xE0E0E0, false);
    ASSERT_TRUE(X11Session::spinUntil([&] { return first.viewable() && second.viewable(); }));
    make();
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    settle();
    X11Session::sync();
    const std::set<std::uint32_t> frames{std::uint32_t(X11Session::topLevelOf(first.id())),
                                         std::uint32_t(X11Session::topLevelOf(second.id()))};
    StackingRecord record;
    const StackingCounts before = FloatingWindow::stackingCounts();
    std::string covered;
    constexpr int kActivations = 20;
    for (int i = 0; i < kActivations; ++i) {
        ForeignWindow& next = i % 2 ? first : second;
        X11Session::run({"xdotool", "windowactivate", X11Session::hex(next.id())});
        EXPECT_TRUE(X11Session::spinUntil([&] { return activeWindow() == next.id(); }, 10000))
            << desktop() << ": activation " << i + 1 << " of " << X11Session::hex(next.id());
        X11Session::sync();
        barrier.pass();
        // Every moment of the stack since the last activation.
        bool coveredNow = false;
        record.replay([&](const std::vector<std::uint32_t>& order, const std::set<std::uint32_t>& mapped) {
            bool oursBelow = false;
            for (std::uint32_t w : order) {
                if (isOurs(w) && mapped.count(w)) oursBelow = true;
                if (oursBelow && frames.count(w) && mapped.count(w)) coveredNow = true;
            }
        });
        if (coveredNow) covered += std::to_string(i + 1) + " ";
    }
    EXPECT_EQ(covered, "") << desktop() << ": a frame stood above the orb after these activations";
    EXPECT_LE(FloatingWindow::stackingCounts().restacks - before.restacks, kActivations) << desktop();
    EXPECT_TRUE(X11Session::spinUntil([&] {
        const QColor tip = X11Session::grab(QRect(1917, 540, 1, 1)).pixelColor(0, 0);
        return tip != QColor(Qt::white) && tip != QColor(0xE0, 0xE0, 0xE0);
    }, 5000)) << desktop() << ": the orb's tip shows";
    save(X11Session::grab(kOrbArea), std::string("activations-") + desktop());
}

INSTANTIATE_TEST_SUITE_P(X11, ActivatingWindowsUnderTheOrb, ::testing::Values(WM::xfwm4, WM::kwin, WM::openbox, WM::mutter),
                         test::windowManagerName);

// Unmanaged windows name no transient parent (Qt would name its hidden client
// leader, which window managers that track unmanaged windows reject).
bool hasTransientFor(unsigned long window) {
    xcb_connection_t* c = x11::connection();
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_ANY, 0, 1),
        nullptr);
    const bool has = r && r->type != XCB_ATOM_NONE;
    std::free(r);
    return has;
}

using TheOrbsWindows = OrbOnX11;

TEST_F(TheOrbsWindows, NameNoTransientParentWhenTheyShow) {
    make();
    EXPECT_FALSE(hasTransientFor(id())) << "the orb's window";
    for (int shown = 0; shown < 2; ++shown) {
        windowController->orbController()->showTooltip("Meet right now", Rect{{10, 40}, {30, 30}});
        ASSERT_TRUE(X11Session::spinUntil([&] { return tooltip() && tooltip()->isVisible(); }));
        X11Session::sync();
        EXPECT_FALSE(hasTransientFor(tooltip()->nativeWindowId())) << "the tooltip's, shown " << shown + 1 << " times";
        windowController->orbController()->hideTooltip();
        scheduler->advance(1);
        ASSERT_TRUE(X11Session::spinUntil([&] { return !tooltip()->isVisible(); }));
    }
    window()->orderOut();
    window()->orderFrontRegardless();
    X11Session::sync();
    EXPECT_FALSE(hasTransientFor(id())) << "the orb's window, shown again";
}

}  // namespace
}  // namespace orb

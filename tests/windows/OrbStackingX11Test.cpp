// The orb among other programs' unmanaged windows on a real X server: a
// notification over it keeps what it draws and its clicks, and a lock screen
// never shows a frame of the orb, whether it came first or the orb did.
#include "OrbX11Fixture.h"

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
#include "support/RecordingBroadcaster.h"

namespace orb {
namespace {

using test::X11Session;
using x11test::kAway;
using x11test::OrbOnX11;
using x11test::save;

constexpr std::uint32_t kNotificationColour = 0x008000;
constexpr std::uint32_t kLockColour = 0x202020;
// Where the crescent takes clicks while docked (the box at rest).
const QPoint kCrescent(1905, 540);
// Everything the orb may cover in the states these tests show.
const QRect kOrbArea(1400, 300, 520, 480);

xcb_connection_t* connectToDisplay() { return xcb_connect(X11Session::server().display().c_str(), nullptr); }

bool viewableOn(xcb_connection_t* c, std::uint32_t window) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
}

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
    void unmap() {
        xcb_unmap_window(c_, id_);
        sync();
    }

private:
    // Done by the server before anything this process asks next: requests of
    // two connections are otherwise taken in any order.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    std::uint32_t id_ = 0;
    int presses_ = 0;
};

// The windows this process made (Qt's connection's resource ids).
bool isOurs(std::uint32_t window) {
    const xcb_setup_t* setup = xcb_get_setup(x11::connection());
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

// Every change of the root's stack, in the order the X server made them, on a
// connection of its own from before the orb starts. Replayed, it gives every
// state of the stack in between: not one moment is missed, however short.
class StackingRecord {
public:
    StackingRecord() : c_(connectToDisplay()) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        order_.assign(kids, kids + xcb_query_tree_children_length(tree));
        std::free(tree);
        for (std::uint32_t w : order_)
            if (viewableOn(c_, w)) mapped_.insert(w);
    }
    ~StackingRecord() { xcb_disconnect(c_); }
    StackingRecord(const StackingRecord&) = delete;
    StackingRecord& operator=(const StackingRecord&) = delete;

    // Replays what the server has done so far; `check` sees the stack (bottom
    // to top) and the mapped windows after each change.
    using Check = std::function<void(const std::vector<std::uint32_t>&, const std::set<std::uint32_t>&)>;
    void replay(const Check& check) {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // all events so far are in
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            apply(e);
            std::free(e);
            if (check) check(order_, mapped_);
        }
    }
    // How often a window moved in the stack (or came on top) since the record began.
    int moves(std::uint32_t window) const { return int(std::count(moved_.begin(), moved_.end(), window)); }
    int movesOfOurs() const { return int(std::count_if(moved_.begin(), moved_.end(), isOurs)); }

private:
    std::ptrdiff_t indexOf(std::uint32_t window) const {
        const auto it = std::find(order_.begin(), order_.end(), window);
        return it == order_.end() ? -1 : it - order_.begin();
    }
    // Moves `window` right above `sibling`: to the bottom for none, to the top for -1 (or one not known).
    void place(std::uint32_t window, std::int64_t sibling) {
        const std::ptrdiff_t was = indexOf(window);
        if (was >= 0) order_.erase(order_.begin() + was);
        std::ptrdiff_t at = std::ptrdiff_t(order_.size());
        if (sibling == XCB_WINDOW_NONE) {
            at = 0;
        } else if (sibling > 0 && indexOf(std::uint32_t(sibling)) >= 0) {
            at = indexOf(std::uint32_t(sibling)) + 1;
        }
        order_.insert(order_.begin() + at, window);
        if (was != at) moved_.push_back(window);
    }
    void apply(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (e->parent == root_) place(e->window, -1);
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            std::erase(order_, e->window);
            mapped_.erase(e->window);
            break;
        }
        case XCB_MAP_NOTIFY: mapped_.insert(reinterpret_cast<const xcb_map_notify_event_t*>(event)->window); break;
        case XCB_UNMAP_NOTIFY: mapped_.erase(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window); break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (e->event != root_ || e->window == root_) break;
            place(e->window, e->above_sibling);
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (e->parent == root_) {
                place(e->window, -1);
            } else {
                std::erase(order_, e->window);
                mapped_.erase(e->window);
            }
            break;
        }
        case XCB_CIRCULATE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_circulate_notify_event_t*>(event);
            place(e->window, e->place == XCB_PLACE_ON_TOP ? -1 : std::int64_t(XCB_WINDOW_NONE));
            break;
        }
        default: break;
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    std::vector<std::uint32_t> order_;  // bottom to top
    std::set<std::uint32_t> mapped_;
    std::vector<std::uint32_t> moved_;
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
// orb's windows go back above it once, and no more.
using RestackingAfterAManagedWindow = OrbAmongUnmanaged;

TEST_P(RestackingAfterAManagedWindow, IsOnePassOfOursForEachOfItsRaises) {
    ForeignWindow work(QRect(1300, 250, 560, 600), 0xFFFFFF, false);
    ASSERT_TRUE(X11Session::spinUntil([&] { return work.viewable(); }));
    make();
    ASSERT_TRUE(serverGeometryBecomes(QRect(1856, 476, 64, 128)));
    barrier.pass();
    StackingRecord record;
    const int before = FloatingWindow::stackingPasses();
    constexpr int kRaises = 5;
    for (int i = 0; i < kRaises; ++i) {
        work.raise();
        barrier.pass();
        X11Session::sync();
    }
    barrier.pass();
    const int passes = FloatingWindow::stackingPasses() - before;
    EXPECT_GE(passes, 1) << desktop() << ": the orb went back above the raised window";
    EXPECT_LE(passes, kRaises) << desktop();
    record.replay({});
    const int moves = record.movesOfOurs();
    barrier.pass();
    X11Session::sync();
    record.replay({});
    EXPECT_EQ(record.movesOfOurs(), moves) << desktop() << ": nothing moves at rest";
    EXPECT_EQ(FloatingWindow::stackingPasses() - before, passes);
    EXPECT_TRUE(X11Session::spinUntil([&] { return pixel(QPoint(1917, 540)) != QColor(Qt::white); }, 5000))
        << desktop() << ": the orb shows above the raised window";
}

// xfwm4 and KWin leave a window that asks to be raised under the orb: no pass is due there.
INSTANTIATE_TEST_SUITE_P(X11, RestackingAfterAManagedWindow, ::testing::Values(Manager::none, Manager::openbox),
                         managerName);

// Real lock screens: i3lock raises itself again whenever something covers
// it; xscreensaver never does. Both are override-redirect windows over the
// whole screen.
enum class Lock { i3lock, xscreensaver };

class UnderALockScreen : public OrbAmongUnmanaged {
protected:
    void TearDown() override {
        if (lock_.state() != QProcess::NotRunning) {
            lock_.kill();
            lock_.waitForFinished(10000);
        }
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

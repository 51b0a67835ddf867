#include "platform/linux/WorkAreaWatch.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "model/OrbState.h"
#include "platform/linux/X11Hints.h"

namespace orb {
namespace {

// A property of 32-bit values, read without a trace when the window is gone.
struct Cardinals {
    xcb_get_property_cookie_t cookie;
    static Cardinals ask(xcb_connection_t* c, std::uint32_t window, std::uint32_t property, std::uint32_t type,
                         std::uint32_t length) {
        return {xcb_get_property(c, 0, window, property, type, 0, length)};
    }
    std::vector<std::uint32_t> get(xcb_connection_t* c) const {
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, &error);
        std::free(error);
        std::vector<std::uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            values.assign(v, v + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }
};

std::vector<QRect> rectangles(const std::vector<std::uint32_t>& v) {
    std::vector<QRect> out;
    for (std::size_t i = 0; i + 4 <= v.size(); i += 4) {
        // Values beyond int are nonsense; they make no rectangle.
        if (v[i] > 0x7fffffffu || v[i + 1] > 0x7fffffffu || v[i + 2] > 0x7fffffffu || v[i + 3] > 0x7fffffffu) continue;
        out.emplace_back(int(v[i]), int(v[i + 1]), int(v[i + 2]), int(v[i + 3]));
    }
    return out;
}

// The orb's largest window, in device pixels: a visible frame holds at least that.
QSize leastVisible(double ratio) {
    double width = 0, height = 0;
    for (OrbLayoutKind layout : {OrbLayoutKind::crescent, OrbLayoutKind::expanded, OrbLayoutKind::panel}) {
        width = std::max(width, windowSize(layout).width);
        height = std::max(height, windowSize(layout).height);
    }
    return QSize(int(std::ceil(width * ratio)), int(std::ceil(height * ratio)));
}

}  // namespace

WorkAreaWatch* WorkAreaWatch::shared() {
    static QPointer<WorkAreaWatch> instance;
    if (!instance && x11::available()) instance = new WorkAreaWatch;
    return instance;
}

WorkAreaWatch::WorkAreaWatch() : QObject(QCoreApplication::instance()) {
    root_ = x11::rootWindow();
    c_ = xcb_connect(nullptr, nullptr);
    if (c_ && !xcb_connection_has_error(c_) && xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root == root_) {
        ownConnection_ = true;
    } else {
        if (c_) xcb_disconnect(c_);
        c_ = x11::connection();
    }
    clientList_ = x11::atom("_NET_CLIENT_LIST");
    workArea_ = x11::atom("_NET_WORKAREA");
    currentDesktop_ = x11::atom("_NET_CURRENT_DESKTOP");
    supported_ = x11::atom("_NET_SUPPORTED");
    monitorWorkAreas_ = x11::atom("_GTK_WORKAREAS");
    wmCheck_ = x11::atom("_NET_SUPPORTING_WM_CHECK");
    strutPartial_ = x11::atom("_NET_WM_STRUT_PARTIAL");
    strut_ = x11::atom("_NET_WM_STRUT");
    wmState_ = x11::atom("WM_STATE");
    if (xcb_connection_t* c = x11::connection()) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        idBase_ = setup->resource_id_base;
        idMask_ = setup->resource_id_mask;
    }
    const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (ownConnection_) {
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &rootEvents);
        notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    } else {
        // Qt's own selection on the root already holds property changes; kept, not replaced.
        x11::selectEvents(root_, rootEvents);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
        watchScreen(s);
        screensChanged();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this] { screensChanged(); });
    for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
    readRootSize();
    readRoot();
    readTree();
    readClientList();
    readWindows();
    last_ = frames();
    if (ownConnection_) drain();
}

WorkAreaWatch::~WorkAreaWatch() {
    if (!ownConnection_) {
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
        return;
    }
    delete notifier_;
    xcb_disconnect(c_);
}

// Everything the server has sent, and what the last replies brought with them.
void WorkAreaWatch::drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        handle(event);
        std::free(event);
    }
    // The server gone: nothing more will come, and the descriptor would stay readable.
    if (xcb_connection_has_error(c_)) notifier_->setEnabled(false);
}

void WorkAreaWatch::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { screensChanged(); });
}

// Qt reports these changes itself, and its observers dock from what is read
// here: the root's size and work areas as the server has them now, not as
// they were last told. A window manager that writes new work areas after the
// change is heard later, as any change of them. What was last told is taken
// afresh so that only later changes of the desktop count.
void WorkAreaWatch::screensChanged() {
    readRootSize();
    readRoot();
    rootChanged_ = false;
    // Events that came in with the replies are in the connection's queue, where
    // no notifier would ever tell of them.
    if (ownConnection_) drain();
    last_ = frames();
}

bool WorkAreaWatch::ours(std::uint32_t window) const { return (window & ~idMask_) == idBase_; }

std::uint32_t WorkAreaWatch::selected(std::uint32_t window) const {
    const auto it = watched_.find(window);
    return it == watched_.end() ? 0 : it->second;
}

// Its struts read at the end of the burst, and `mask` selected on it first if it is not yet.
void WorkAreaWatch::read(std::uint32_t window, std::uint32_t mask) { toRead_[window] |= mask; }

bool WorkAreaWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType == "xcb_generic_event_t") handle(message);
    return false;  // the stacking watch and Qt read these too
}

void WorkAreaWatch::handle(const void* message) {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
        if (windowEvent(event)) schedule();
        return;
    }
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (notify->window == root_) {
        if (notify->atom == clientList_) {
            listChanged_ = true;
        } else if (notify->atom == workArea_ || notify->atom == currentDesktop_ || notify->atom == monitorWorkAreasAtom_ ||
                   notify->atom == supported_ || notify->atom == wmCheck_) {
            rootChanged_ = true;
        } else {
            return;
        }
    } else if ((notify->atom == strutPartial_ || notify->atom == strut_) &&
               (docks_.isListed(notify->window) || docks_.isHeld(notify->window))) {
        read(notify->window);
    } else {
        return;
    }
    schedule();
}

// The windows that may hold an unlisted dock: the root's children (told by the
// root's substructure) and the windows put into their frames (told by their
// own structure). Only a window new to this watch has its struts read; the
// others' are kept current by their property events. True if the frames may change.
bool WorkAreaWatch::windowEvent(const void* message) {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    constexpr std::uint32_t kFramed = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (e->parent != root_ || ours(e->window) || docks_.isHeld(e->window)) return false;
            docks_.addTopLevel(e->window);
            docks_.setOverrideRedirect(e->window, e->override_redirect);
            return false;
        }
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY: {
            // Both events have the window where the map one has it.
            const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            if ((e->event != root_ && e->event != e->window) || !docks_.isHeld(e->window)) return false;
            if (mapped && e->event == root_) docks_.setOverrideRedirect(e->window, e->override_redirect);
            docks_.setMapped(e->window, mapped);
            if (mapped && !selected(e->window)) read(e->window, XCB_EVENT_MASK_PROPERTY_CHANGE);
            return true;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            if (!docks_.isHeld(e->window)) return false;
            docks_.remove(e->window);
            if (!docks_.isListed(e->window)) watched_.erase(e->window);
            return true;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (ours(e->window)) return false;
            if (e->parent == root_) {
                if (!docks_.isTopLevel(e->window)) {
                    docks_.addTopLevel(e->window);
                    docks_.setOverrideRedirect(e->window, e->override_redirect);
                    read(e->window, XCB_EVENT_MASK_PROPERTY_CHANGE);
                }
                return true;
            }
            if (!docks_.isHeld(e->window)) return false;
            const std::uint32_t frame = frameOf(e->parent);
            if (!frame) {
                docks_.remove(e->window);
                return true;
            }
            docks_.addFramed(e->window, frame);
            // Mapped in the frame before its structure is selected, it is told by the attributes read then.
            read(e->window, kFramed);
            return true;
        }
    }
    return false;
}

// The child of the root that holds `parent`: a frame of a reparenting window
// manager is one itself; a deeper one is walked up to it (rare).
std::uint32_t WorkAreaWatch::frameOf(std::uint32_t parent) {
    if (docks_.isTopLevel(parent)) return parent;
    xcb_connection_t* c = c_;
    std::uint32_t window = parent;
    for (int depth = 0; c && depth < 8; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree) return 0;
        const std::uint32_t up = tree->parent;
        std::free(tree);
        if (up == root_) {
            if (ours(window)) return 0;
            if (!docks_.isHeld(window)) {
                docks_.addTopLevel(window);
                read(window, XCB_EVENT_MASK_PROPERTY_CHANGE);
            }
            return window;
        }
        window = up;
    }
    return 0;
}

// The properties of one burst (a window manager sets several at once) are read once.
void WorkAreaWatch::schedule() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void WorkAreaWatch::refresh() {
    pending_ = false;
    if (rootChanged_) readRoot();
    if (listChanged_) readClientList();
    rootChanged_ = listChanged_ = false;
    readWindows();
    if (ownConnection_) drain();
    std::vector<QRectF> now = frames();
    if (now == last_) return;
    last_ = std::move(now);
    Q_EMIT visibleFramesChanged();
}

void WorkAreaWatch::readRootSize() {
    xcb_connection_t* c = c_;
    if (!c) return;
    xcb_generic_error_t* error = nullptr;
    if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), &error)) {
        sources_.root = QSize(g->width, g->height);
        std::free(g);
    }
    std::free(error);
}

void WorkAreaWatch::readRoot() {
    xcb_connection_t* c = c_;
    if (!c) return;
    const auto desktop = Cardinals::ask(c, root_, currentDesktop_, XCB_ATOM_CARDINAL, 1).get(c);
    const std::uint32_t current = desktop.empty() ? 0 : desktop[0];
    monitorWorkAreasAtom_ = x11::atom("_GTK_WORKAREAS_D" + std::to_string(current));
    // Enough for many monitors and desktops; what is longer is cut, not misread.
    const auto monitorAreas = Cardinals::ask(c, root_, monitorWorkAreasAtom_, XCB_ATOM_CARDINAL, 4 * 64);
    const auto desktopAreas = Cardinals::ask(c, root_, workArea_, XCB_ATOM_CARDINAL, 4 * 64);
    const auto supported = Cardinals::ask(c, root_, supported_, XCB_ATOM_ATOM, 1024);
    const auto check = Cardinals::ask(c, root_, wmCheck_, XCB_ATOM_WINDOW, 1);
    const std::vector<QRect> monitorRects = rectangles(monitorAreas.get(c));
    const std::vector<QRect> areas = rectangles(desktopAreas.get(c));
    const std::vector<std::uint32_t> atoms = supported.get(c);
    const std::vector<std::uint32_t> wm = check.get(c);
    // A running window manager that does not publish a work area may leave one
    // of an earlier window manager standing (the root keeps its properties):
    // that one knows nothing of today's docks.
    bool wmRunning = false;
    if (!wm.empty() && !atoms.empty()) {
        const auto alive = Cardinals::ask(c, wm[0], wmCheck_, XCB_ATOM_WINDOW, 1).get(c);
        wmRunning = !alive.empty() && alive[0] == wm[0];
    }
    const auto published = [&](xcb_atom_t atom) {
        return !wmRunning || std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
    };
    sources_.monitorWorkAreas = published(monitorWorkAreas_) ? monitorRects : std::vector<QRect>{};
    sources_.desktopWorkArea.reset();
    if (!published(workArea_)) return;
    if (current < areas.size()) {
        sources_.desktopWorkArea = areas[current];
    } else if (!areas.empty()) {
        sources_.desktopWorkArea = areas.front();
    }
}

// Once, at the start: the root's children, and the clients held in them (the
// windows with WM_STATE there), as the substructure events go on to tell.
void WorkAreaWatch::readTree() {
    xcb_connection_t* c = c_;
    if (!c) return;
    const auto children = [c](xcb_query_tree_cookie_t cookie) {
        std::vector<std::uint32_t> out;
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, cookie, nullptr)) {
            const xcb_window_t* kids = xcb_query_tree_children(tree);
            out.assign(kids, kids + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return out;
    };
    std::vector<std::uint32_t> tops;
    for (std::uint32_t w : children(xcb_query_tree(c, root_)))
        if (!ours(w)) tops.push_back(w);
    std::vector<xcb_query_tree_cookie_t> inner;
    for (std::uint32_t w : tops) {
        docks_.addTopLevel(w);
        read(w, XCB_EVENT_MASK_PROPERTY_CHANGE);
        inner.push_back(xcb_query_tree(c, w));
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> held;  // window, frame
    std::vector<xcb_get_property_cookie_t> states;
    for (std::size_t i = 0; i < tops.size(); ++i)
        for (std::uint32_t w : children(inner[i])) {
            held.emplace_back(w, tops[i]);
            states.push_back(xcb_get_property(c, 0, w, wmState_, XCB_ATOM_ANY, 0, 0));
        }
    for (std::size_t i = 0; i < held.size(); ++i) {
        xcb_get_property_reply_t* state = xcb_get_property_reply(c, states[i], nullptr);
        const bool client = state && state->type != XCB_ATOM_NONE;
        std::free(state);
        if (!client) continue;
        docks_.addFramed(held[i].first, held[i].second);
        read(held[i].first, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    }
}

void WorkAreaWatch::readClientList() {
    xcb_connection_t* c = c_;
    if (!c) return;
    const std::vector<std::uint32_t> listed =
        Cardinals::ask(c, root_, clientList_, XCB_ATOM_WINDOW, 1 << 16).get(c);
    for (std::uint32_t w : listed)
        if (!docks_.isListed(w) && !(selected(w) & XCB_EVENT_MASK_PROPERTY_CHANGE)) read(w, XCB_EVENT_MASK_PROPERTY_CHANGE);
    docks_.setListed(listed);
    std::erase_if(watched_, [this](const auto& w) { return !docks_.isListed(w.first) && !docks_.isHeld(w.first); });
}

// In two round trips for the whole burst: the events each window still needs
// selected (added to what is selected there), then its struts and, once the
// selection holds, whether it is mapped (a frame's client may be mapped in between).
void WorkAreaWatch::readWindows() {
    xcb_connection_t* c = c_;
    if (!c || toRead_.empty()) return;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> selecting;  // window, mask
    std::vector<xcb_get_window_attributes_cookie_t> masks;
    for (const auto& [w, mask] : toRead_) {
        if ((selected(w) & mask) == mask) continue;
        selecting.emplace_back(w, mask);
        masks.push_back(xcb_get_window_attributes(c, w));
    }
    for (std::size_t i = 0; i < selecting.size(); ++i) {
        const auto [w, mask] = selecting[i];
        xcb_generic_error_t* error = nullptr;
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, masks[i], &error);
        std::free(error);
        if (!a) {  // gone: its destroy event follows
            toRead_.erase(w);
            watched_.erase(w);
            continue;
        }
        // Watched before it is read, so that no change falls in between.
        if ((a->your_event_mask & mask) != mask) {
            const std::uint32_t value = a->your_event_mask | mask;
            xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &value);
        }
        watched_[w] = a->your_event_mask | mask;
        std::free(a);
    }
    struct Asked {
        std::uint32_t window;
        std::optional<xcb_get_window_attributes_cookie_t> state;  // for a window just watched
        Cardinals partial, whole;
    };
    std::vector<Asked> asked;
    for (const auto& [w, mask] : toRead_) {
        if (!docks_.isListed(w) && !docks_.isHeld(w)) continue;
        const bool fresh = std::any_of(selecting.begin(), selecting.end(), [w = w](const auto& s) { return s.first == w; });
        asked.push_back({w, fresh ? std::optional(xcb_get_window_attributes(c, w)) : std::nullopt,
                         Cardinals::ask(c, w, strutPartial_, XCB_ATOM_CARDINAL, 12),
                         Cardinals::ask(c, w, strut_, XCB_ATOM_CARDINAL, 4)});
    }
    toRead_.clear();
    for (Asked& a : asked) {
        if (a.state) {
            xcb_generic_error_t* error = nullptr;
            if (xcb_get_window_attributes_reply_t* r = xcb_get_window_attributes_reply(c, *a.state, &error)) {
                docks_.setMapped(a.window, r->map_state != XCB_MAP_STATE_UNMAPPED);
                docks_.setOverrideRedirect(a.window, r->override_redirect);
                std::free(r);
            }
            std::free(error);
        }
        // The partial form where a window gives it, as the window manager reads them.
        std::vector<std::uint32_t> values = a.partial.get(c);
        std::vector<std::uint32_t> full = a.whole.get(c);
        if (values.size() != 12) values = full.size() == 4 ? std::move(full) : std::vector<std::uint32_t>{};
        docks_.setStrut(a.window, std::move(values));
    }
}

std::vector<QRectF> WorkAreaWatch::frames() const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QRect> monitors;
    double ratio = 1;
    for (QScreen* s : screens) {
        monitors.push_back(nativeGeometry(s->geometry(), s->devicePixelRatio()));
        ratio = std::max(ratio, s->devicePixelRatio());
    }
    WorkAreaSources sources = sources_;
    sources.struts = docks_.struts(sources.root);
    const std::vector<QRect> visible = visibleFrames(monitors, sources, leastVisible(ratio));
    std::vector<QRectF> out;
    for (qsizetype i = 0; i < screens.size(); ++i)
        out.push_back(toGlobal(visible[i], monitors[i], screens[i]->geometry(), screens[i]->devicePixelRatio()));
    return out;
}

QRectF WorkAreaWatch::visibleFrame(const QScreen& screen) const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    const auto at = std::find(screens.begin(), screens.end(), &screen);
    if (at == screens.end()) return QRectF(screen.availableGeometry());
    return frames()[std::size_t(at - screens.begin())];
}

}  // namespace orb

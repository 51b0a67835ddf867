#include "platform/linux/WorkAreas.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/linux/X11Hints.h"

namespace orb {
namespace {

// Edges as _NET_WM_STRUT_PARTIAL orders them.
enum Edge { kLeft, kRight, kTop, kBottom };

// A rectangle by its edges, the right and bottom ones exclusive, in 64 bits: the
// values come from other programs and may be anything.
struct Edges {
    std::int64_t left, top, right, bottom;
    static Edges of(const QRect& r) {
        return {r.x(), r.y(), std::int64_t(r.x()) + r.width(), std::int64_t(r.y()) + r.height()};
    }
    bool empty() const { return left >= right || top >= bottom; }
    Edges intersected(const Edges& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    }
    std::int64_t area() const { return empty() ? 0 : (right - left) * (bottom - top); }
    QRect rect() const {
        return QRect(int(left), int(top), int(right - left), int(bottom - top));
    }
};

// The area one edge of a strut reserves, if it reserves any.
std::optional<Edges> reserved(const Strut& strut, Edge edge, QSize root) {
    const std::int64_t thickness = strut.values[edge];
    const std::int64_t start = strut.values[4 + 2 * edge];
    const std::int64_t end = std::int64_t(strut.values[5 + 2 * edge]) + 1;
    const std::int64_t across = edge == kLeft || edge == kRight ? root.width() : root.height();
    if (thickness <= 0 || thickness > across || end <= start) return std::nullopt;
    const std::int64_t w = root.width(), h = root.height();
    switch (edge) {
        case kLeft: return Edges{0, start, thickness, end};
        case kRight: return Edges{w - thickness, start, w, end};
        case kTop: return Edges{start, 0, end, thickness};
        case kBottom: return Edges{start, h - thickness, end, h};
    }
    return std::nullopt;
}

std::optional<QRect> fromMonitorWorkAreas(const Edges& monitor, const std::vector<QRect>& areas) {
    std::optional<Edges> best;
    for (const QRect& a : areas) {
        const Edges overlap = Edges::of(a).intersected(monitor);
        if (overlap.area() > (best ? best->area() : 0)) best = overlap;
    }
    if (!best) return std::nullopt;
    return best->rect();
}

QRect lessStruts(const Edges& monitor, const WorkAreaSources& sources) {
    Edges v = monitor;
    for (const Strut& strut : sources.struts) {
        for (Edge edge : {kLeft, kRight, kTop, kBottom}) {
            const auto r = reserved(strut, edge, sources.root);
            if (!r || r->intersected(monitor).empty()) continue;
            switch (edge) {
                case kLeft:
                    if (r->right < monitor.right) v.left = std::max(v.left, r->right);
                    break;
                case kRight:
                    if (r->left > monitor.left) v.right = std::min(v.right, r->left);
                    break;
                case kTop:
                    if (r->bottom < monitor.bottom) v.top = std::max(v.top, r->bottom);
                    break;
                case kBottom:
                    if (r->top > monitor.top) v.bottom = std::min(v.bottom, r->top);
                    break;
            }
        }
    }
    return (v.empty() ? monitor : v).rect();
}

}  // namespace

Strut Strut::wholeEdges(const std::array<std::uint32_t, 4>& thickness, QSize root) {
    const auto lastY = static_cast<std::uint32_t>(std::max(root.height() - 1, 0));
    const auto lastX = static_cast<std::uint32_t>(std::max(root.width() - 1, 0));
    return Strut{{thickness[0], thickness[1], thickness[2], thickness[3], 0, lastY, 0, lastY, 0, lastX, 0, lastX}};
}

std::vector<QRect> visibleFrames(const std::vector<QRect>& monitors, const WorkAreaSources& sources) {
    std::vector<QRect> out;
    for (const QRect& m : monitors) {
        const Edges monitor = Edges::of(m);
        if (auto own = fromMonitorWorkAreas(monitor, sources.monitorWorkAreas)) {
            out.push_back(*own);
            continue;
        }
        if (monitors.size() == 1 && sources.desktopWorkArea) {
            const Edges v = Edges::of(*sources.desktopWorkArea).intersected(monitor);
            if (!v.empty()) {
                out.push_back(v.rect());
                continue;
            }
        }
        out.push_back(lessStruts(monitor, sources));
    }
    return out;
}

QRect nativeGeometry(const QRect& geometry, double ratio) {
    return QRect(geometry.topLeft(), QSize(int(std::lround(geometry.width() * ratio)),
                                           int(std::lround(geometry.height() * ratio))));
}

QRectF toGlobal(const QRect& visible, const QRect& monitor, const QRect& geometry, double ratio) {
    const Edges v = Edges::of(visible), m = Edges::of(monitor), g = Edges::of(geometry);
    const auto x = [&](std::int64_t native, std::int64_t monitorEdge, std::int64_t geometryEdge) {
        return native == monitorEdge ? double(geometryEdge) : double(g.left) + double(native - m.left) / ratio;
    };
    const auto y = [&](std::int64_t native, std::int64_t monitorEdge, std::int64_t geometryEdge) {
        return native == monitorEdge ? double(geometryEdge) : double(g.top) + double(native - m.top) / ratio;
    };
    const double left = x(v.left, m.left, g.left), right = x(v.right, m.right, g.right);
    const double top = y(v.top, m.top, g.top), bottom = y(v.bottom, m.bottom, g.bottom);
    return QRectF(left, top, right - left, bottom - top);
}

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

}  // namespace

WorkAreaWatch* WorkAreaWatch::shared() {
    static QPointer<WorkAreaWatch> instance;
    if (!instance && x11::available()) instance = new WorkAreaWatch;
    return instance;
}

WorkAreaWatch::WorkAreaWatch() : QObject(QCoreApplication::instance()) {
    root_ = x11::rootWindow();
    clientList_ = x11::atom("_NET_CLIENT_LIST");
    workArea_ = x11::atom("_NET_WORKAREA");
    currentDesktop_ = x11::atom("_NET_CURRENT_DESKTOP");
    strutPartial_ = x11::atom("_NET_WM_STRUT_PARTIAL");
    strut_ = x11::atom("_NET_WM_STRUT");
    // Qt's own selection on the root already holds property changes; kept, not replaced.
    x11::selectEvents(root_, XCB_EVENT_MASK_PROPERTY_CHANGE);
    QCoreApplication::instance()->installNativeEventFilter(this);
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
        watchScreen(s);
        screensChanged();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this] { screensChanged(); });
    for (QScreen* s : QGuiApplication::screens()) watchScreen(s);
    readRootSize();
    readRoot();
    readClientList();
    last_ = frames();
}

WorkAreaWatch::~WorkAreaWatch() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

void WorkAreaWatch::watchScreen(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { screensChanged(); });
}

// Qt reports these changes itself; the root may have a new size, and what was
// last told is taken afresh so that only later changes of the desktop count.
void WorkAreaWatch::screensChanged() {
    readRootSize();
    last_ = frames();
}

bool WorkAreaWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (notify->window == root_) {
        if (notify->atom == clientList_) {
            listChanged_ = true;
        } else if (notify->atom == workArea_ || notify->atom == currentDesktop_ || notify->atom == monitorWorkAreasAtom_) {
            rootChanged_ = true;
        } else {
            return false;
        }
    } else if ((notify->atom == strutPartial_ || notify->atom == strut_) && struts_.count(notify->window)) {
        strutsChanged_.insert(notify->window);
    } else {
        return false;
    }
    schedule();
    return false;  // Qt reads _NET_WORKAREA too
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
    if (!strutsChanged_.empty()) {
        std::vector<std::uint32_t> windows;
        for (std::uint32_t w : strutsChanged_)
            if (struts_.count(w)) windows.push_back(w);
        readStruts(windows);
    }
    rootChanged_ = listChanged_ = false;
    strutsChanged_.clear();
    std::vector<QRectF> now = frames();
    if (now == last_) return;
    last_ = std::move(now);
    Q_EMIT visibleFramesChanged();
}

void WorkAreaWatch::readRootSize() {
    xcb_connection_t* c = x11::connection();
    if (!c) return;
    xcb_generic_error_t* error = nullptr;
    if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), &error)) {
        sources_.root = QSize(g->width, g->height);
        std::free(g);
    }
    std::free(error);
}

void WorkAreaWatch::readRoot() {
    xcb_connection_t* c = x11::connection();
    if (!c) return;
    const auto desktop = Cardinals::ask(c, root_, currentDesktop_, XCB_ATOM_CARDINAL, 1).get(c);
    const std::uint32_t current = desktop.empty() ? 0 : desktop[0];
    monitorWorkAreasAtom_ = x11::atom("_GTK_WORKAREAS_D" + std::to_string(current));
    // Enough for many monitors and desktops; what is longer is cut, not misread.
    const auto monitorAreas = Cardinals::ask(c, root_, monitorWorkAreasAtom_, XCB_ATOM_CARDINAL, 4 * 64);
    const auto desktopAreas = Cardinals::ask(c, root_, workArea_, XCB_ATOM_CARDINAL, 4 * 64);
    sources_.monitorWorkAreas = rectangles(monitorAreas.get(c));
    const std::vector<QRect> areas = rectangles(desktopAreas.get(c));
    sources_.desktopWorkArea.reset();
    if (current < areas.size()) {
        sources_.desktopWorkArea = areas[current];
    } else if (!areas.empty()) {
        sources_.desktopWorkArea = areas.front();
    }
}

void WorkAreaWatch::readClientList() {
    xcb_connection_t* c = x11::connection();
    if (!c) return;
    const std::vector<std::uint32_t> listed =
        Cardinals::ask(c, root_, clientList_, XCB_ATOM_WINDOW, 1 << 16).get(c);
    std::map<std::uint32_t, std::vector<std::uint32_t>> kept;
    std::vector<std::uint32_t> added;
    for (std::uint32_t w : listed) {
        if (auto it = struts_.find(w); it != struts_.end()) {
            kept.insert(*it);
        } else if (!kept.count(w)) {
            kept.emplace(w, std::vector<std::uint32_t>{});
            added.push_back(w);
        }
    }
    struts_ = std::move(kept);
    // Watched before they are read, so that no change falls in between.
    for (std::uint32_t w : added) x11::selectEvents(w, XCB_EVENT_MASK_PROPERTY_CHANGE);
    readStruts(added);
}

void WorkAreaWatch::readStruts(const std::vector<std::uint32_t>& windows) {
    xcb_connection_t* c = x11::connection();
    if (!c) return;
    std::vector<std::pair<Cardinals, Cardinals>> asked;
    for (std::uint32_t w : windows)
        asked.emplace_back(Cardinals::ask(c, w, strutPartial_, XCB_ATOM_CARDINAL, 12),
                           Cardinals::ask(c, w, strut_, XCB_ATOM_CARDINAL, 4));
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // The partial form where a window gives it, as the window manager reads them.
        std::vector<std::uint32_t> values = asked[i].first.get(c);
        std::vector<std::uint32_t> full = asked[i].second.get(c);
        if (values.size() != 12) values = full.size() == 4 ? std::move(full) : std::vector<std::uint32_t>{};
        struts_[windows[i]] = std::move(values);
    }
}

std::vector<QRectF> WorkAreaWatch::frames() const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QRect> monitors;
    for (QScreen* s : screens) monitors.push_back(nativeGeometry(s->geometry(), s->devicePixelRatio()));
    WorkAreaSources sources = sources_;
    for (const auto& [window, values] : struts_) {
        // The whole-edge form is laid on the root as it is now.
        if (values.size() == 12) {
            Strut& strut = sources.struts.emplace_back();
            std::copy(values.begin(), values.end(), strut.values.begin());
        } else if (values.size() == 4) {
            sources.struts.push_back(Strut::wholeEdges({values[0], values[1], values[2], values[3]}, sources.root));
        }
    }
    const std::vector<QRect> visible = visibleFrames(monitors, sources);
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

/*
 * Computes each monitor's visible frame, in device pixels, from what the desktop publishes, and
 * maps it back to Qt coordinates. DockStruts is fed the window manager's client list, the root's
 * children and the windows held in frames, their mapping and their struts; its struts(root) yields
 * the Strut list that goes into WorkAreaSources. visibleFrames then picks one source per monitor,
 * and fitting widens any span that is too narrow. nativeGeometry and toGlobal convert between Qt's
 * screen geometry and device pixels. All rectangle arithmetic uses 64-bit Edges, so no value read
 * from another program can overflow int.
 */
#include "platform/linux/WorkAreas.h"

#include <algorithm>
#include <cmath>

namespace orb {
namespace {

// Edges as _NET_WM_STRUT_PARTIAL orders them.
enum Edge { kLeft, kRight, kTop, kBottom };

// A rectangle by its edges, the right and bottom ones exclusive, in 64 bits: the
// values come from other programs and may be anything.
struct Edges {
    std::int64_t left, top, right, bottom;
    static Edges of(const QRect& r) {
        // Right and bottom are summed in 64 bits, so x plus width cannot overflow:
        // QRect(0,0,1920,1080) becomes {0,0,1920,1080}.
        return {r.x(), r.y(), std::int64_t(r.x()) + r.width(), std::int64_t(r.y()) + r.height()};
    }
    bool empty() const { return left >= right || top >= bottom; }
    Edges intersected(const Edges& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    }
    // An inverted intersection counts as zero area, so a monitor that is not touched never beats
    // one that is.
    std::int64_t area() const { return empty() ? 0 : (right - left) * (bottom - top); }
    QRect rect() const {
        return QRect(int(left), int(top), int(right - left), int(bottom - top));
    }
};

// The area one edge of a strut reserves, if it reserves any.
std::optional<Edges> reserved(const Strut& strut, Edge edge, QSize root) {
    // Thickness sits at index `edge`, and the first and last covered pixel at 4+2*edge and
    // 5+2*edge. For example, bottom (3) with thickness 30 and range 0..1919 on a 1920x1080 root
    // reads indices 3, 10 and 11 and gives {0,1050,1920,1080}.
    const std::int64_t thickness = strut.values[edge];
    const std::int64_t start = strut.values[4 + 2 * edge];
    // The last pixel is inclusive, so one is added, in 64 bits so that 0xFFFFFFFF does not wrap.
    const std::int64_t end = std::int64_t(strut.values[5 + 2 * edge]) + 1;
    const std::int64_t across = edge == kLeft || edge == kRight ? root.width() : root.height();
    // Zero thickness, a thickness beyond the root's span, and an empty range all reserve nothing.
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

Edges lessStruts(const Edges& monitor, const WorkAreaSources& sources) {
    Edges v = monitor;
    for (const Strut& strut : sources.struts) {
        for (Edge edge : {kLeft, kRight, kTop, kBottom}) {
            const auto r = reserved(strut, edge, sources.root);
            // A strut only trims monitors its reserved area actually reaches.
            if (!r || r->intersected(monitor).empty()) continue;
            switch (edge) {
                case kLeft:
                    // The strut is used only if it stops short of the far edge. On monitor
                    // 0..1920, a left strut of 40 moves v.left to 40, while one of 2000 is
                    // skipped. Across several struts, the deepest one on each side wins.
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
    return v;
}

// Across each direction in which the desktop leaves less than `least`, or
// nothing, the whole monitor: a window docked in the frame then lies wholly on
// its monitor (over the dock) rather than partly beside or off it.
QRect fitting(Edges v, const Edges& monitor, QSize least) {
    // The floor of 1 means a zero `least` still catches an inverted span: with left 1900 and right
    // 1880 the width is -20, so the frame takes the whole monitor width.
    if (v.right - v.left < std::max<std::int64_t>(least.width(), 1)) {
        v.left = monitor.left;
        v.right = monitor.right;
    }
    if (v.bottom - v.top < std::max<std::int64_t>(least.height(), 1)) {
        v.top = monitor.top;
        v.bottom = monitor.bottom;
    }
    return v.rect();
}

std::optional<Edges> fromMonitorWorkAreas(const Edges& monitor, const std::vector<QRect>& areas) {
    std::optional<Edges> best;
    for (const QRect& a : areas) {
        const Edges overlap = Edges::of(a).intersected(monitor);
        // The strict comparison keeps the first of equal overlaps and never takes a zero-area one,
        // so areas that miss the monitor yield nullopt.
        if (overlap.area() > (best ? best->area() : 0)) best = overlap;
    }
    return best;
}

Edges visibleEdges(const Edges& monitor, bool alone, const WorkAreaSources& sources) {
    if (auto own = fromMonitorWorkAreas(monitor, sources.monitorWorkAreas)) return *own;
    if (alone && sources.desktopWorkArea) {
        const Edges v = Edges::of(*sources.desktopWorkArea).intersected(monitor);
        // A work area that misses this monitor falls through to the struts.
        if (!v.empty()) return v;
    }
    return lessStruts(monitor, sources);
}

}  // namespace

Strut Strut::wholeEdges(const std::array<std::uint32_t, 4>& thickness, QSize root) {
    // The clamp at zero keeps an empty root from wrapping to 0xFFFFFFFF. Left and right edges run
    // along y (lastY), and top and bottom edges run along x (lastX).
    const auto lastY = static_cast<std::uint32_t>(std::max(root.height() - 1, 0));
    const auto lastX = static_cast<std::uint32_t>(std::max(root.width() - 1, 0));
    return Strut{{thickness[0], thickness[1], thickness[2], thickness[3], 0, lastY, 0, lastY, 0, lastX, 0, lastX}};
}

void DockStruts::setListed(const std::vector<std::uint32_t>& windows) {
    // The old set is moved out first, so a window dropped from the list loses its strut unless it
    // is still held.
    const std::set<std::uint32_t> before = std::move(listed_);
    listed_ = std::set<std::uint32_t>(windows.begin(), windows.end());
    for (std::uint32_t w : before)
        if (!listed_.count(w)) forgetStrutUnlessKnown(w);
}

void DockStruts::addTopLevel(std::uint32_t window) {
    // Back from a frame it keeps its state; one made now is not mapped yet.
    held_[window].frame = 0;
}

void DockStruts::addFramed(std::uint32_t window, std::uint32_t frame) { held_[window].frame = frame; }

void DockStruts::setMapped(std::uint32_t window, bool mapped) {
    if (auto it = held_.find(window); it != held_.end()) it->second.mapped = mapped;
}

void DockStruts::setOverrideRedirect(std::uint32_t window, bool overrideRedirect) {
    if (auto it = held_.find(window); it != held_.end()) it->second.overrideRedirect = overrideRedirect;
}

void DockStruts::remove(std::uint32_t window) {
    std::vector<std::uint32_t> gone{window};
    // Destroying a frame also drops every window it held, along with their struts.
    for (const auto& [w, held] : held_)
        if (held.frame == window) gone.push_back(w);
    for (std::uint32_t w : gone) {
        held_.erase(w);
        forgetStrutUnlessKnown(w);
    }
}

void DockStruts::setStrut(std::uint32_t window, std::vector<std::uint32_t> values) {
    // A strut is only stored for a window already listed or held, so setListed, addTopLevel or
    // addFramed must come first.
    if (!isListed(window) && !isHeld(window)) return;
    struts_[window] = std::move(values);
}

bool DockStruts::isTopLevel(std::uint32_t window) const {
    const auto it = held_.find(window);
    return it != held_.end() && it->second.frame == 0;
}

void DockStruts::forgetStrutUnlessKnown(std::uint32_t window) {
    if (!isListed(window) && !isHeld(window)) struts_.erase(window);
}

bool DockStruts::counts(std::uint32_t window) const {
    if (isListed(window)) return true;
    const auto it = held_.find(window);
    if (it == held_.end() || !it->second.mapped) return false;
    // A framed window counts only while its frame is itself held and mapped.
    if (it->second.frame == 0) return !it->second.overrideRedirect;
    const auto frame = held_.find(it->second.frame);
    return frame != held_.end() && frame->second.mapped;
}

std::vector<Strut> DockStruts::struts(QSize root) const {
    std::vector<Strut> out;
    for (const auto& [window, values] : struts_) {
        if (!counts(window)) continue;
        // Values of any length other than 12 or 4 are ignored.
        if (values.size() == 12) {
            Strut& strut = out.emplace_back();
            std::copy(values.begin(), values.end(), strut.values.begin());
        } else if (values.size() == 4) {
            out.push_back(Strut::wholeEdges({values[0], values[1], values[2], values[3]}, root));
        }
    }
    return out;
}

std::vector<QRect> visibleFrames(const std::vector<QRect>& monitors, const WorkAreaSources& sources, QSize least) {
    std::vector<QRect> out;
    for (const QRect& m : monitors) {
        const Edges monitor = Edges::of(m);
        out.push_back(fitting(visibleEdges(monitor, monitors.size() == 1, sources), monitor, least));
    }
    return out;
}

QRect nativeGeometry(const QRect& geometry, double ratio) {
    // The origin stays as it is and the size is scaled: 1280x720 at ratio 1.5 gives 1920x1080.
    return QRect(geometry.topLeft(), QSize(int(std::lround(geometry.width() * ratio)),
                                           int(std::lround(geometry.height() * ratio))));
}

QRectF toGlobal(const QRect& visible, const QRect& monitor, const QRect& geometry, double ratio) {
    const Edges v = Edges::of(visible), m = Edges::of(monitor), g = Edges::of(geometry);
    const auto x = [&](std::int64_t native, std::int64_t monitorEdge, std::int64_t geometryEdge) {
        // An edge lying on the monitor's edge maps exactly to the geometry's edge, with no
        // rounding. Other edges are scaled: with monitor x from 0, geometry x from 0 and ratio
        // 1.5, native 60 becomes 40.
        return native == monitorEdge ? double(geometryEdge) : double(g.left) + double(native - m.left) / ratio;
    };
    const auto y = [&](std::int64_t native, std::int64_t monitorEdge, std::int64_t geometryEdge) {
        return native == monitorEdge ? double(geometryEdge) : double(g.top) + double(native - m.top) / ratio;
    };
    const double left = x(v.left, m.left, g.left), right = x(v.right, m.right, g.right);
    const double top = y(v.top, m.top, g.top), bottom = y(v.bottom, m.bottom, g.bottom);
    return QRectF(left, top, right - left, bottom - top);
}

}  // namespace orb

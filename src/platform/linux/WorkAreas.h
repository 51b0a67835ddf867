#pragma once
#include <QRect>
#include <QRectF>
#include <QSize>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace orb {

// What a dock or panel reserves along the root window's edges, in device
// pixels: the twelve values of _NET_WM_STRUT_PARTIAL (left, right, top, bottom
// thickness, then the first and last pixel each covers along its edge).
struct Strut {
    std::array<std::uint32_t, 12> values{};

    // _NET_WM_STRUT's four thicknesses: each covers its whole edge.
    static Strut wholeEdges(const std::array<std::uint32_t, 4>& thickness, QSize root);
    bool operator==(const Strut&) const = default;
};

// The windows whose struts reserve screen edges now. The window manager's listed
// clients always count (it reserves their edges wherever they are). The docks it
// does not list (i3bar) count while they are mapped: children of the root, and
// windows a reparenting window manager holds in a child of the root (its frame),
// while that frame is mapped too. An override-redirect child of the root is no
// dock: the window manager leaves its edge alone, and i3bar's hidden mode shows
// one over the windows only while a key is held. A window counts once, however it is known.
class DockStruts {
public:
    // The windows the window manager lists now.
    void setListed(const std::vector<std::uint32_t>& windows);
    // A child of the root (unmapped until told), or a window held in the root's child `frame`.
    void addTopLevel(std::uint32_t window);
    void addFramed(std::uint32_t window, std::uint32_t frame);
    void setMapped(std::uint32_t window, bool mapped);
    void setOverrideRedirect(std::uint32_t window, bool overrideRedirect);
    // Destroyed, with what it held.
    void remove(std::uint32_t window);
    // _NET_WM_STRUT_PARTIAL's 12 values, or _NET_WM_STRUT's 4, or none.
    void setStrut(std::uint32_t window, std::vector<std::uint32_t> values);

    bool isListed(std::uint32_t window) const { return listed_.count(window) != 0; }
    bool isHeld(std::uint32_t window) const { return held_.count(window) != 0; }
    bool isTopLevel(std::uint32_t window) const;
    // The struts that count, the whole-edge form laid on a root of this size.
    std::vector<Strut> struts(QSize root) const;

private:
    struct Held {
        std::uint32_t frame = 0;  // 0: a child of the root itself
        bool mapped = false;
        bool overrideRedirect = false;
    };
    bool counts(std::uint32_t window) const;
    void forgetStrutUnlessKnown(std::uint32_t window);

    std::set<std::uint32_t> listed_;
    std::map<std::uint32_t, Held> held_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> struts_;
};

// Everything the desktop says about the space its docks and panels take, in
// device pixels with the root's top-left as origin.
struct WorkAreaSources {
    QSize root;
    std::vector<Strut> struts;             // of the windows the window manager lists, and of unlisted docks
    std::vector<QRect> monitorWorkAreas;   // one per monitor, where the window manager publishes them
    std::optional<QRect> desktopWorkArea;  // _NET_WORKAREA of the current desktop: one for the whole root
};

// The visible frame of each monitor, in the order given, device pixels. First the
// window manager's own work area for that monitor (the listed one it overlaps most);
// on a desktop of one monitor, _NET_WORKAREA, which is exactly that monitor's; else
// the monitor less every strut that reaches into it, from the strut's side (a strut
// that would take the whole monitor is left out: a panel on an inner edge covers the
// monitors beyond it only on paper); with none of these, the whole monitor.
// Across each direction in which that leaves less than `least` (the largest
// window docked in it), or nothing, the frame is the whole monitor: a window
// in it lies wholly on its monitor whatever the desktop declares.
std::vector<QRect> visibleFrames(const std::vector<QRect>& monitors, const WorkAreaSources& sources,
                                 QSize least = {});

// A screen's rectangle in device pixels from its Qt geometry: Qt keeps a screen's
// top-left where the X server has it and divides its size by the pixel ratio.
QRect nativeGeometry(const QRect& geometry, double ratio);
// A visible frame in device pixels back in Qt's global coordinates, for the
// screen `geometry` whose rectangle in device pixels is `monitor`. Edges the
// desktop leaves alone stay exactly the screen's.
QRectF toGlobal(const QRect& visible, const QRect& monitor, const QRect& geometry, double ratio);
}  // namespace orb

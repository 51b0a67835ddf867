#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QScreen;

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

// Everything the desktop says about the space its docks and panels take, in
// device pixels with the root's top-left as origin.
struct WorkAreaSources {
    QSize root;
    std::vector<Strut> struts;             // of the windows the window manager lists
    std::vector<QRect> monitorWorkAreas;   // one per monitor, where the window manager publishes them
    std::optional<QRect> desktopWorkArea;  // _NET_WORKAREA of the current desktop: one for the whole root
};

// The visible frame of each monitor, in the order given, device pixels. First the
// window manager's own work area for that monitor (the listed one it overlaps most);
// on a desktop of one monitor, _NET_WORKAREA, which is exactly that monitor's; else
// the monitor less every strut that reaches into it, from the strut's side (a strut
// that would take the whole monitor is left out: a panel on an inner edge covers the
// monitors beyond it only on paper); with none of these, the whole monitor.
std::vector<QRect> visibleFrames(const std::vector<QRect>& monitors, const WorkAreaSources& sources);

// A screen's rectangle in device pixels from its Qt geometry: Qt keeps a screen's
// top-left where the X server has it and divides its size by the pixel ratio.
QRect nativeGeometry(const QRect& geometry, double ratio);
// A visible frame in device pixels back in Qt's global coordinates, for the
// screen `geometry` whose rectangle in device pixels is `monitor`. Edges the
// desktop leaves alone stay exactly the screen's.
QRectF toGlobal(const QRect& visible, const QRect& monitor, const QRect& geometry, double ratio);

// The visible frames of the screens on X11, kept up to date by the X server's
// property events on the root window (client list, work areas, current desktop)
// and on each listed window (its struts); never polled. Main thread only.
class WorkAreaWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The application's watch; none off X11 (there Qt's available geometry holds).
    static WorkAreaWatch* shared();

    // A screen's visible frame in Qt's global coordinates.
    QRectF visibleFrame(const QScreen& screen) const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // A screen's visible frame changed while its geometry did not (Qt tells those).
    void visibleFramesChanged();

private:
    WorkAreaWatch();
    ~WorkAreaWatch() override;

    void watchScreen(QScreen* screen);
    void screensChanged();
    void schedule();
    void refresh();
    void readClientList();
    void readRoot();
    void readStruts(const std::vector<std::uint32_t>& windows);
    void readRootSize();
    std::vector<QRectF> frames() const;

    std::uint32_t root_ = 0;
    std::uint32_t clientList_ = 0, workArea_ = 0, currentDesktop_ = 0, strutPartial_ = 0, strut_ = 0;
    WorkAreaSources sources_;  // without the struts, which are kept per window
    // Every listed window's _NET_WM_STRUT_PARTIAL (12 values), else its _NET_WM_STRUT (4), else none.
    std::map<std::uint32_t, std::vector<std::uint32_t>> struts_;
    std::uint32_t monitorWorkAreasAtom_ = 0;  // of the current desktop
    std::vector<QRectF> last_;
    bool pending_ = false;
    bool listChanged_ = false;
    bool rootChanged_ = false;
    std::set<std::uint32_t> strutsChanged_;
};

}  // namespace orb

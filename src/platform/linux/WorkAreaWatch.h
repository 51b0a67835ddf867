#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRectF>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/linux/WorkAreas.h"

class QScreen;
class QSocketNotifier;
struct xcb_connection_t;

namespace orb {

// The visible frames of the screens on X11, kept up to date by the X server's
// events: properties of the root window (client list, work areas, current
// desktop) and of each window that may hold a strut, and the root's
// substructure (windows made, mapped, put into frames, destroyed); never
// polled. On a connection of its own where it can have one: what it selects
// on other programs' windows is its alone, and no other filter of the
// application's events comes between. Main thread only.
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
    void handle(const void* event);
    void drain();
    bool windowEvent(const void* event);
    void readClientList();
    void readRoot();
    void readTree();
    void readWindows();
    void readRootSize();
    void read(std::uint32_t window, std::uint32_t mask = 0);
    std::uint32_t frameOf(std::uint32_t parent);
    bool ours(std::uint32_t window) const;
    std::uint32_t selected(std::uint32_t window) const;
    std::vector<QRectF> frames() const;

    xcb_connection_t* c_ = nullptr;
    bool ownConnection_ = false;  // else Qt's, its events through the filter
    QSocketNotifier* notifier_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t clientList_ = 0, workArea_ = 0, currentDesktop_ = 0, strutPartial_ = 0, strut_ = 0, wmState_ = 0;
    std::uint32_t supported_ = 0, wmCheck_ = 0;
    std::uint32_t monitorWorkAreas_ = 0;  // _GTK_WORKAREAS, as _NET_SUPPORTED names it
    std::uint32_t idBase_ = 0, idMask_ = 0;  // the ids of our own windows
    WorkAreaSources sources_;  // without the struts, which are kept per window
    DockStruts docks_;
    // The events selected on each window that may hold a strut, by this watch.
    std::map<std::uint32_t, std::uint32_t> watched_;
    std::uint32_t monitorWorkAreasAtom_ = 0;  // of the current desktop
    std::vector<QRectF> last_;
    bool pending_ = false;
    bool listChanged_ = false;
    bool rootChanged_ = false;
    // Windows whose struts are read at the end of this burst, with the events they still need.
    std::map<std::uint32_t, std::uint32_t> toRead_;
};

}  // namespace orb

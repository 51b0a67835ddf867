#pragma once
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <memory>
#include "model/Geometry.h"

class QScreen;
class QWidget;

namespace orb {

// Converts between Qt's global coordinates (origin top-left of the virtual
// desktop, y downwards) and screen coordinates (points, origin at the
// bottom-left of the primary screen, y upwards). The one place that knows both.
class ScreenCoordinates {
public:
    // With the primary screen's geometry in Qt global coordinates.
    explicit ScreenCoordinates(const QRect& primaryGeometry) : primary_(primaryGeometry) {}
    // From the primary screen now; an empty primary (no screen) converts by y flip about 0.
    static ScreenCoordinates current();

    Rect toScreen(const QRectF& global) const;
    Point toScreen(const QPointF& global) const;
    QRectF toGlobal(const Rect& screen) const;
    QPointF toGlobal(const Point& screen) const;
    // A window frame for Qt: toGlobal rounded to whole pixels.
    QRect toGlobalRounded(const Rect& screen) const;

private:
    QRect primary_;
};

// The pointer's location now, in screen coordinates.
Point mouseLocation();

// One screen, in screen coordinates.
struct Screen {
    std::string name;           // the output's name ("HDMI-1", or a monitor's name)
    std::string localizedName;  // manufacturer and model where known, else the output name
    Rect frame;
    Rect visibleFrame;  // the frame less panels and docks (on X11 worked out per monitor, WorkAreas.h, WorkAreaWatch.h)
    bool operator==(const Screen&) const = default;
};

// The registration of a screen observer: it lasts as long as this token;
// destroying or releasing it unregisters.
class [[nodiscard]] ScreenObserverToken {
public:
    ScreenObserverToken() = default;
    ScreenObserverToken(ScreenObserverToken&&) noexcept = default;
    ScreenObserverToken& operator=(ScreenObserverToken&&) noexcept = default;
    void release() { handler_.reset(); }
    bool isActive() const { return handler_ != nullptr; }

private:
    friend class Screens;
    explicit ScreenObserverToken(std::shared_ptr<std::function<void()>> handler) : handler_(std::move(handler)) {}
    std::shared_ptr<std::function<void()>> handler_;
};

// The screens of the desktop. Main thread only, with a Qt application.
class Screens {
public:
    // Every screen, the primary first; empty when there is none.
    static std::vector<Screen> all();
    static std::optional<Screen> primary();
    // The screen of the window that has the keyboard focus, else the primary.
    static std::optional<Screen> main();
    // The screen that holds most of a top-level widget (Qt's choice), if any.
    static std::optional<Screen> of(const QWidget& window);
    static Screen describe(const QScreen& screen);

    // Calls `handler` on the main thread once for each change of the screen
    // parameters: a screen added or removed, the primary changed, a geometry or
    // visible frame changed. The signals of one change (a burst in one pass of
    // the event loop) give one call. Destroying the token unregisters.
    static ScreenObserverToken observeParametersChanged(std::function<void()> handler);
};

}  // namespace orb

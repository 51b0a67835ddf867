/*
 * Describes the desktop's screens in bottom-left, y-up screen coordinates and tells observers when
 * screen parameters change. Each query goes through describe, which takes a fresh
 * ScreenCoordinates from the current primary screen, so every frame is measured from the primary
 * as it is at the time of the call. Change notification runs through one lazily created
 * ScreenWatcher parented to the application. Qt's screen signals and the work-area watch mark it
 * pending, and one queued call then runs each live handler. Handlers are held weakly, so each
 * lasts only as long as the shared pointer inside its token.
 */
#include "platform/linux/Screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>

#include "platform/linux/WorkAreaWatch.h"

namespace orb {

ScreenCoordinates ScreenCoordinates::current() {
    QScreen* primary = QGuiApplication::primaryScreen();
    return ScreenCoordinates(primary ? primary->geometry() : QRect());
}

Rect ScreenCoordinates::toScreen(const QRectF& g) const {
    const double bottom = primary_.y() + primary_.height();
    // Flips about the primary's bottom edge: with the primary at (0,0,1920,1080), the global rect
    // (100,200,300,400) has bottom 1080-(200+400)=480, so it becomes origin (100,480), size
    // 300x400.
    return Rect{{g.x() - primary_.x(), bottom - (g.y() + g.height())}, {g.width(), g.height()}};
}

Point ScreenCoordinates::toScreen(const QPointF& g) const {
    const double bottom = primary_.y() + primary_.height();
    return Point{g.x() - primary_.x(), bottom - g.y()};
}

QRectF ScreenCoordinates::toGlobal(const Rect& s) const {
    const double bottom = primary_.y() + primary_.height();
    // Inverse of toScreen: origin y 480 with height 400 gives global y 1080-(480+400)=200 again.
    return QRectF(s.origin.x + primary_.x(), bottom - (s.origin.y + s.size.height), s.size.width, s.size.height);
}

QPointF ScreenCoordinates::toGlobal(const Point& s) const {
    const double bottom = primary_.y() + primary_.height();
    return QPointF(s.x + primary_.x(), bottom - s.y);
}

QRect ScreenCoordinates::toGlobalRounded(const Rect& s) const {
    const QRectF g = toGlobal(s);
    // Each component is rounded on its own, so the right or bottom edge can differ by one pixel
    // from rounding x+width or y+height.
    return QRect(static_cast<int>(std::lround(g.x())), static_cast<int>(std::lround(g.y())),
                 static_cast<int>(std::lround(g.width())), static_cast<int>(std::lround(g.height())));
}

Point mouseLocation() { return ScreenCoordinates::current().toScreen(QPointF(QCursor::pos())); }

Screen Screens::describe(const QScreen& screen) {
    const ScreenCoordinates coordinates = ScreenCoordinates::current();
    Screen s;
    s.name = screen.name().toStdString();
    const QString maker = screen.manufacturer().trimmed();
    const QString model = screen.model().trimmed();
    // Maker and model joined by a space when both are known, whichever one is known otherwise, and
    // the output name when neither is.
    QString localized = maker;
    if (!model.isEmpty()) localized = localized.isEmpty() ? model : localized + QLatin1Char(' ') + model;
    s.localizedName = (localized.isEmpty() ? screen.name() : localized).toStdString();
    s.frame = coordinates.toScreen(QRectF(screen.geometry()));
    // Qt's available geometry is the whole screen as soon as there are two on X11.
    WorkAreaWatch* workAreas = WorkAreaWatch::shared();
    // When there is no shared work-area watch, Qt's available geometry is used instead.
    s.visibleFrame = coordinates.toScreen(workAreas ? workAreas->visibleFrame(screen) : QRectF(screen.availableGeometry()));
    return s;
}

std::vector<Screen> Screens::all() {
    std::vector<Screen> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return out;
    // The primary goes in first, and the loop skips it so it is not listed twice.
    out.push_back(describe(*primary));
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary) out.push_back(describe(*s));
    return out;
}

std::optional<Screen> Screens::primary() {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return std::nullopt;
    return describe(*primary);
}

std::optional<Screen> Screens::main() {
    // Falls back to the primary when no window has focus or the focus window has no screen.
    if (QWindow* focus = QGuiApplication::focusWindow())
        if (QScreen* s = focus->screen()) return describe(*s);
    return primary();
}

std::optional<Screen> Screens::of(const QWidget& window) {
    QScreen* s = window.screen();
    if (!s) return std::nullopt;
    return describe(*s);
}

namespace {

// Gathers Qt's screen signals into one notification per pass of the event loop.
class ScreenWatcher final : public QObject {
public:
    // Parented to the application object, so it is deleted with it; the QPointer in watcher() then
    // reads null.
    ScreenWatcher() : QObject(qApp) {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        // A screen added later gets its own geometry connections before the change is reported.
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
            watch(s);
            changed();
        });
        connect(app, &QGuiApplication::screenRemoved, this, [this] { changed(); });
        connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { changed(); });
        if (workAreas_) connect(workAreas_, &WorkAreaWatch::visibleFramesChanged, this, [this] { changed(); });
        for (QScreen* s : QGuiApplication::screens()) watch(s);
    }

    // Weak, so a destroyed or released token drops its handler without touching this list.
    std::vector<std::weak_ptr<std::function<void()>>> observers;

private:
    void watch(QScreen* s) {
        connect(s, &QScreen::geometryChanged, this, [this] { changed(); });
        // On X11 the watch of the work areas tells these, _NET_WORKAREA included.
        if (!workAreas_) connect(s, &QScreen::availableGeometryChanged, this, [this] { changed(); });
    }
    void changed() {
        // A change already waiting for the queued pass absorbs every further signal, which is how
        // a burst yields one call.
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the handlers run, so a change signalled from inside a handler
                // schedules a fresh pass.
                pending_ = false;
                std::erase_if(observers, [](const auto& o) { return o.expired(); });
                // Iterates over a copy, so a handler that registers a new observer cannot
                // invalidate the loop.
                const auto snapshot = observers;
                for (const auto& weak : snapshot)
                    if (auto handler = weak.lock()) (*handler)();
            },
            Qt::QueuedConnection);
    }

    WorkAreaWatch* workAreas_ = WorkAreaWatch::shared();
    bool pending_ = false;
};

ScreenWatcher& watcher() {
    // Recreated on demand if the application has deleted the previous instance.
    static QPointer<ScreenWatcher> instance;
    if (!instance) instance = new ScreenWatcher;
    return *instance;
}

}  // namespace

ScreenObserverToken Screens::observeParametersChanged(std::function<void()> handler) {
    // The token holds the only strong reference; the watcher keeps just a weak one.
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    watcher().observers.push_back(shared);
    return ScreenObserverToken(std::move(shared));
}

}  // namespace orb

#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>

namespace orb {

// Whether a compositing manager runs: on X11 the owner of the _NET_WM_CM_S0
// selection, watched through XFixes selection events (no polling), so a
// compositor that starts or stops is seen at once. On other platforms (e.g.
// offscreen) it reports a compositor, so windows stay plainly translucent.
// Main thread only; one per application.
class CompositorWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static CompositorWatch& shared();

    bool isActive() const { return active_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    void activeChanged(bool active);

private:
    CompositorWatch();
    ~CompositorWatch() override;
    void setActive(bool active);

    bool active_ = true;
    bool x11_ = false;
    std::uint32_t selection_ = 0;
    std::uint8_t xfixesFirstEvent_ = 0;
};

}  // namespace orb

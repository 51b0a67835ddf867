/*
 * Tracks whether a compositing manager runs on X11 by watching who owns _NET_WM_CM_S0. The
 * constructor reads the current owner and, when XFIXES is present, asks the server for selection
 * events on the root window and installs itself as a native event filter. nativeEventFilter then
 * passes each change to setActive, which emits activeChanged only when the flag really changes.
 * Off X11 the flag stays true.
 */
#include "platform/linux/CompositorWatch.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QPointer>

#include "platform/linux/X11Hints.h"

namespace orb {
namespace {

// XFixes, spoken directly: the selection-input request (minor opcode 2) and its
// event. Qt's connection has already agreed on the XFixes version.
constexpr std::uint8_t kSelectSelectionInput = 2;
constexpr std::uint32_t kSelectionEventMask = 1 | 2 | 4;  // owner set, window destroyed, client closed

struct SelectSelectionInputRequest {
    std::uint8_t majorOpcode;
    std::uint8_t minorOpcode;
    std::uint16_t length;
    std::uint32_t window;
    std::uint32_t selection;
    std::uint32_t eventMask;
};

// Read in place over the generic event; only subtype, owner and selection are used.
struct SelectionNotifyEvent {
    std::uint8_t responseType;
    std::uint8_t subtype;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t owner;
    std::uint32_t selection;
    std::uint32_t timestamp;
    std::uint32_t selectionTimestamp;
};

}  // namespace

CompositorWatch& CompositorWatch::shared() {
    static QPointer<CompositorWatch> instance;
    // The QPointer becomes null if the instance is destroyed along with its parent, the
    // application, so a later call makes a new one.
    if (!instance) instance = new CompositorWatch;
    return *instance;
}

CompositorWatch::CompositorWatch() : QObject(QCoreApplication::instance()) {
    xcb_connection_t* c = x11::connection();
    if (!c) return;  // not X11: treat as composited
    x11_ = true;
    selection_ = x11::atom("_NET_WM_CM_S0");
    // Without XFIXES no events arrive, and the owner read below is never refreshed.
    if (const x11::Extension xfixes = x11::extension("XFIXES"); xfixes.majorOpcode) {
        xfixesFirstEvent_ = xfixes.firstEvent;
        SelectSelectionInputRequest req{};
        req.minorOpcode = kSelectSelectionInput;
        req.window = x11::rootWindow();
        req.selection = selection_;
        req.eventMask = kSelectionEventMask;
        x11::sendExtensionRequest(xfixes.majorOpcode, &req, sizeof req);
        xcb_flush(c);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    // Read after subscribing, so an owner change after this read still arrives as an event.
    active_ = x11::selectionOwner("_NET_WM_CM_S0") != 0;
}

CompositorWatch::~CompositorWatch() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool CompositorWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!x11_ || eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The high bit marks events sent with SendEvent and is masked off. The selection event is the
    // extension's first event number.
    if ((event->response_type & 0x7f) != xfixesFirstEvent_) return false;
    const auto* notify = reinterpret_cast<const SelectionNotifyEvent*>(event);
    if (notify->selection != selection_) return false;
    // Subtype 0 means a new owner was set. The other subtypes mean the owner's window was
    // destroyed or its client closed, which both leave no compositor. Returning false lets Qt see
    // the event too.
    setActive(notify->owner != 0 && notify->subtype == 0);
    return false;
}

void CompositorWatch::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    Q_EMIT activeChanged(active);
}

}  // namespace orb

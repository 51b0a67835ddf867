#pragma once
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/StackingOrder.h"

class QSocketNotifier;
struct xcb_connection_t;

namespace orb {

class FloatingWindow;

// How much the stacking of the floating windows has cost so far, all windows together.
struct StackingCounts {
    int passes = 0;    // times the rule was applied to the stack
    int restacks = 0;  // of those, times our windows were moved
    int requests = 0;  // X requests sent for it: queries, restacks, fences
};

// X has no window levels, and an unmanaged window has no window manager to
// keep it in place: the floating windows place themselves, by the rule of
// StackingOrder. The root's stack is kept from its substructure events on an
// X connection of our own (Qt's folds a window's configure events into the
// last one queued, and on the root that would drop other windows' restacks),
// so a move or resize that keeps the stacking costs reading its event and
// nothing more. The rule is applied again only after another program's
// window changed the stack, once for all the events read together, and our
// windows are moved only when they stand where the rule does not allow; while
// such a move is on its way, no other is made, so there is at most one of
// ours for each restack of theirs, and none at rest.
//
// X puts a new window on top and a window keeps its place while unmapped, so
// each of ours is placed before it maps (and the server has done that before
// Qt asks to map it).
// Main thread only; one per application, on X11 only.
class FloatingWindowStacking final : public QObject {
public:
    // None off X11, or when no connection of our own can be had.
    static FloatingWindowStacking* watch();

    // Puts our shown windows, and `showing` (about to map), in their place.
    // With `onlyIfMoved`, only if they stand where the rule does not allow.
    void place(const FloatingWindow* showing, bool onlyIfMoved);

    StackingCounts counts() const { return counts_; }
    const StackingOrder& order() const { return order_; }

private:
    FloatingWindowStacking(xcb_connection_t* c);
    ~FloatingWindowStacking() override;

    void drain();
    void handle(const void* event);
    void readTree();
    void readWindowManager();
    void learn();
    void scheduleCheck();
    void check();
    std::vector<std::uint32_t> ours(const FloatingWindow* showing) const;
    bool ofThisProcess(std::uint32_t window) const;
    bool isFloating(std::uint32_t window) const;
    void restack(const std::vector<std::uint32_t>& windows, std::uint32_t sibling, bool sync);

    xcb_connection_t* c_;
    QSocketNotifier* notifier_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t idMask_ = 0;
    std::vector<std::uint32_t> ownBases_;  // Qt's connection's and this one's
    StackingOrder order_;
    std::uint32_t snapshot_ = 0;  // events from before this request are in the tree already
    std::map<std::uint32_t, unsigned> classAsked_;  // window: its attributes' request
    std::map<std::uint32_t, unsigned> sizeAsked_;   // window: its geometry's request
    std::uint32_t wmOwner_ = 0, wmCheck_ = 0;
    std::uint32_t atomWmS0_ = 0, atomCheck_ = 0, atomManager_ = 0, atomWmState_ = 0;
    std::optional<unsigned> fence_;  // a reply that comes once the server has made our last restack
    bool checkPending_ = false;
    bool checkDeferred_ = false;
    StackingCounts counts_;
};

}  // namespace orb

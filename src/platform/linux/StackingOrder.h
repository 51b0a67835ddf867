#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orb {

// The root window's children, bottom to top, as the X server's substructure
// events tell them, and where the orb's own windows belong among them. Knows
// nothing of X itself: the listener feeds it what the events and replies say.
//
// The rule. Our windows stand above every managed window (a window manager's
// client or its frame; with no window manager, any top level that is not
// override-redirect) and above every window of the window manager's own that
// the user cannot see (unmapped, input-only, off the screen: mutter's guard,
// KWin's screen edges, xfwm4's helpers); they stand below every visible
// unmanaged window of another program (a notification, a menu, a lock screen,
// another orb) and below the window manager's own visible unmanaged windows
// (its menus, a window switcher). A window manager's own windows are those made
// on its X connection: their ids share the resource-id base of the window that
// owns WM_S0 (and of its _NET_SUPPORTING_WM_CHECK window).
//
// Where both cannot hold (a hidden window of the window manager's above a
// notification), the notification wins: our windows go no higher than the
// lowest visible unmanaged window above the highest managed one.
class StackingOrder {
public:
    using Id = std::uint32_t;
    static constexpr Id kNone = 0;

    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;  // border included
    };
    struct Window {
        Id id = kNone;
        Rect rect;
        bool mapped = false;
        bool overrideRedirect = false;
        std::optional<bool> inputOnly;    // unknown until the listener asks
        std::optional<bool> holdsClient;  // a window manager's client in it (WM_STATE), asked while mapped
    };

    // What the server said at once (a query of the whole tree), bottom to top.
    void reset(std::vector<Window> bottomToTop);
    void setScreen(int width, int height) { screenWidth_ = width, screenHeight_ = height; }
    // The resource-id bases of the window manager's connection (none: no window
    // manager runs) and the server's resource-id mask.
    void setWindowManager(std::vector<Id> bases, Id mask);
    bool windowManagerRuns() const { return !wmBases_.empty(); }
    bool isWindowManagers(Id window) const;

    // The events. Each answers whether the stack changed in a way that may put a
    // window above ours: a restack, a map or unmap, a window that appeared,
    // went, or came onto or off the screen. A move or resize that keeps a
    // window's place (and whether it shows) answers false.
    bool created(Id window, Rect rect, bool overrideRedirect);
    bool destroyed(Id window);
    bool mapped(Id window, bool overrideRedirect);
    bool unmapped(Id window);
    // `aboveSibling` kNone: at the bottom.
    bool configured(Id window, Rect rect, Id aboveSibling, bool overrideRedirect);
    bool circulated(Id window, bool onTop);
    // Away from the root (into a frame), or onto it (on top, size not yet known).
    bool reparentedAway(Id window);
    bool reparentedToRoot(Id window, int x, int y, bool overrideRedirect);
    // What the listener found out on asking.
    void setInputOnly(Id window, bool inputOnly);
    void setHoldsClient(Id window, bool holds);
    void setSize(Id window, int width, int height);
    // An event named a window (or a sibling) this order does not hold: it no
    // longer matches the server, and should be read afresh.
    bool lost() const { return lost_; }

    // The windows whose class is not known yet, and the mapped override-redirect
    // windows the rule needs to know whether they hold a client of the window
    // manager's.
    std::vector<Id> unknownClass() const;
    std::vector<Id> unknownHoldsClient() const;

    // Where `ours` (bottom to top) belong: directly above this window, kNone for
    // the bottom of the stack. Only other windows count.
    Id placeAbove(const std::vector<Id>& ours) const;
    // Whether `ours` stand where the rule allows: in this order, every one
    // above every managed window and every hidden window of the window
    // manager's below the lowest visible unmanaged one above those. Another
    // program's unmanaged window may stand among or below them (another orb
    // placed itself there): asking for more would make two orbs restack each
    // other without end.
    bool inPlace(const std::vector<Id>& ours) const;

    const std::vector<Window>& windows() const { return stack_; }
    const Window* find(Id window) const;
    std::vector<Id> bottomToTop() const;

private:
    enum class Kind { other, managed, hidden, cover };
    Kind kindOf(const Window& w) const;
    bool showsOnScreen(const Window& w) const;
    std::ptrdiff_t indexOf(Id window) const;
    Window* findMutable(Id window);
    // Moves or inserts `w` right above `sibling` (kNone: bottom); true when its place changed.
    bool put(Window w, std::optional<Id> sibling);
    // The highest window `ours` must stand above, as an index into `others`.
    static std::ptrdiff_t floorIndex(const std::vector<const Window*>& others, const std::vector<Kind>& kinds);

    std::vector<Window> stack_;  // bottom to top
    std::vector<Id> wmBases_;
    Id idMask_ = 0;
    int screenWidth_ = 0, screenHeight_ = 0;  // 0: no screen known, everything shows
    bool lost_ = false;
};

}  // namespace orb

/*
 * Keeps a bottom-to-top model of the root window's children, built from event data, and works out
 * where the orb's windows belong. reset loads a full snapshot, and the event methods patch it and
 * report whether the change could matter. Any event naming a window or sibling the model lacks
 * sets lost_, so the caller reads the tree afresh. A window counts as the window manager's when
 * its id, with the mask bits cleared, equals one of the stored bases. placeAbove classifies every
 * other window with kindOf and uses floorIndex to choose the highest one ours must stand above;
 * inPlace checks ours against that answer.
 */
#include "platform/linux/StackingOrder.h"

#include <algorithm>

namespace orb {

void StackingOrder::reset(std::vector<Window> bottomToTop) {
    stack_ = std::move(bottomToTop);
    lost_ = false;
}

// Bases are stored with the mask bits cleared and without duplicates. With mask 0x1FFFFF,
// 0x2A00005 and 0x2A00010 both reduce to 0x2A00000 and are stored once. kNone bases are skipped.
void StackingOrder::setWindowManager(std::vector<Id> bases, Id mask) {
    idMask_ = mask;
    wmBases_.clear();
    for (Id base : bases)
        if (base != kNone && std::find(wmBases_.begin(), wmBases_.end(), base & ~mask) == wmBases_.end())
            wmBases_.push_back(base & ~mask);
}

bool StackingOrder::isWindowManagers(Id window) const {
    return std::find(wmBases_.begin(), wmBases_.end(), window & ~idMask_) != wmBases_.end();
}

// Linear search; -1 when the window is absent.
std::ptrdiff_t StackingOrder::indexOf(Id window) const {
    for (std::size_t i = 0; i < stack_.size(); ++i)
        if (stack_[i].id == window) return std::ptrdiff_t(i);
    return -1;
}

const StackingOrder::Window* StackingOrder::find(Id window) const {
    const std::ptrdiff_t i = indexOf(window);
    return i < 0 ? nullptr : &stack_[std::size_t(i)];
}

StackingOrder::Window* StackingOrder::findMutable(Id window) {
    const std::ptrdiff_t i = indexOf(window);
    return i < 0 ? nullptr : &stack_[std::size_t(i)];
}

std::vector<StackingOrder::Id> StackingOrder::bottomToTop() const {
    std::vector<Id> ids;
    for (const Window& w : stack_) ids.push_back(w.id);
    return ids;
}

bool StackingOrder::put(Window w, std::optional<Id> sibling) {
    const std::ptrdiff_t was = indexOf(w.id);
    // The window is removed first, so the sibling's index is looked up in the shortened stack.
    if (was >= 0) stack_.erase(stack_.begin() + was);
    std::ptrdiff_t at = std::ptrdiff_t(stack_.size());  // no sibling: on top
    if (sibling) {
        if (*sibling == kNone) {
            at = 0;
        } else if (const std::ptrdiff_t s = indexOf(*sibling); s >= 0) {
            at = s + 1;
        } else {
            // An unknown sibling marks the order lost, and the window goes on top.
            lost_ = true;
        }
    }
    stack_.insert(stack_.begin() + at, std::move(w));
    // With [A,B,C], putting B above A removes it to leave [A,C], and A's index 0 gives at=1, the
    // same as before, so the result is false. A window that was absent (was -1) always answers
    // true.
    return was != at;
}

bool StackingOrder::showsOnScreen(const Window& w) const {
    // A size not known yet (0) counts as showing.
    if (screenWidth_ <= 0 || screenHeight_ <= 0 || w.rect.width <= 0 || w.rect.height <= 0) return true;
    // A window at x=-300 with width 300 ends at 0, which is not greater than 0, so it counts as
    // off screen.
    return w.rect.x < screenWidth_ && w.rect.y < screenHeight_ && w.rect.x + w.rect.width > 0 &&
           w.rect.y + w.rect.height > 0;
}

StackingOrder::Kind StackingOrder::kindOf(const Window& w) const {
    // The server's own (a compositing manager's overlay): drawn over by the compositor, never covering.
    if ((w.id & ~idMask_) == 0) return Kind::other;
    // Without a window manager only mapping and override-redirect decide: mapped override-redirect
    // covers, other mapped windows are managed, and unmapped ones are ignored.
    if (!windowManagerRuns()) {
        if (!w.mapped) return Kind::other;
        return w.overrideRedirect ? Kind::cover : Kind::managed;
    }
    // An input-only state not known yet counts as not input-only.
    const bool shows = w.mapped && !w.inputOnly.value_or(false) && showsOnScreen(w);
    // Only the window manager's own invisible windows raise the floor; other invisible windows are
    // ignored.
    if (!shows) return isWindowManagers(w.id) ? Kind::hidden : Kind::other;
    // An override-redirect window whose holdsClient is unknown counts as a cover, not as managed.
    if (w.holdsClient.value_or(false) || !w.overrideRedirect) return Kind::managed;
    return Kind::cover;
}

bool StackingOrder::created(Id window, Rect rect, bool overrideRedirect) {
    // A window already known keeps its place and only takes the new geometry, answering false.
    if (Window* w = findMutable(window)) {
        w->rect = rect;
        w->overrideRedirect = overrideRedirect;
        return false;
    }
    Window w;
    w.id = window;
    w.rect = rect;
    w.overrideRedirect = overrideRedirect;
    // A new window goes on top of the stack.
    put(std::move(w), std::nullopt);
    return true;
}

bool StackingOrder::destroyed(Id window) {
    const std::ptrdiff_t i = indexOf(window);
    if (i < 0) return false;
    stack_.erase(stack_.begin() + i);
    return true;
}

bool StackingOrder::mapped(Id window, bool overrideRedirect) {
    Window* w = findMutable(window);
    if (!w) {
        lost_ = true;
        return false;
    }
    w->mapped = true;
    w->overrideRedirect = overrideRedirect;
    // Forgotten on every map or unmap, since it is asked while the window is mapped.
    w->holdsClient.reset();
    return true;
}

bool StackingOrder::unmapped(Id window) {
    Window* w = findMutable(window);
    if (!w) {
        lost_ = true;
        return false;
    }
    w->mapped = false;
    w->holdsClient.reset();
    return true;
}

bool StackingOrder::configured(Id window, Rect rect, Id aboveSibling, bool overrideRedirect) {
    const std::ptrdiff_t i = indexOf(window);
    if (i < 0) {
        lost_ = true;
        return false;
    }
    Window w = stack_[std::size_t(i)];
    const bool showed = showsOnScreen(w);
    const bool wasRedirect = w.overrideRedirect;
    w.rect = rect;
    w.overrideRedirect = overrideRedirect;
    const bool showChanged = showsOnScreen(w) != showed || wasRedirect != overrideRedirect;
    // The window now directly below, kNone at the bottom. If it already equals aboveSibling, the
    // place is unchanged and only a change in showing or override-redirect counts.
    const Id below = i == 0 ? kNone : stack_[std::size_t(i - 1)].id;
    if (below == aboveSibling) {
        stack_[std::size_t(i)] = w;
        return showChanged;
    }
    const bool moved = put(std::move(w), aboveSibling);
    return moved || showChanged;
}

bool StackingOrder::circulated(Id window, bool onTop) {
    const std::ptrdiff_t i = indexOf(window);
    if (i < 0) {
        lost_ = true;
        return false;
    }
    Window w = stack_[std::size_t(i)];
    // On top puts it with no sibling; otherwise kNone moves it to the bottom.
    return onTop ? put(std::move(w), std::nullopt) : put(std::move(w), kNone);
}

bool StackingOrder::reparentedAway(Id window) { return destroyed(window); }

bool StackingOrder::reparentedToRoot(Id window, int x, int y, bool overrideRedirect) {
    Window w;
    w.id = window;
    // Size 0 makes showsOnScreen treat it as showing until setSize arrives.
    w.rect = Rect{x, y, 0, 0};
    w.overrideRedirect = overrideRedirect;
    put(std::move(w), std::nullopt);
    return true;
}

void StackingOrder::setInputOnly(Id window, bool inputOnly) {
    if (Window* w = findMutable(window)) w->inputOnly = inputOnly;
}

void StackingOrder::setHoldsClient(Id window, bool holds) {
    if (Window* w = findMutable(window)) w->holdsClient = holds;
}

void StackingOrder::setSize(Id window, int width, int height) {
    // The comma expression sets both width and height under the one condition.
    if (Window* w = findMutable(window)) w->rect.width = width, w->rect.height = height;
}

std::vector<StackingOrder::Id> StackingOrder::unknownClass() const {
    std::vector<Id> ids;
    for (const Window& w : stack_)
        if (!w.inputOnly) ids.push_back(w.id);
    return ids;
}

std::vector<StackingOrder::Id> StackingOrder::unknownHoldsClient() const {
    std::vector<Id> ids;
    // Empty without a window manager, because kindOf only looks at holdsClient when one runs.
    if (!windowManagerRuns()) return ids;
    for (const Window& w : stack_)
        if (w.mapped && w.overrideRedirect && !w.holdsClient) ids.push_back(w.id);
    return ids;
}

std::ptrdiff_t StackingOrder::floorIndex(const std::vector<const Window*>& others, const std::vector<Kind>& kinds) {
    std::ptrdiff_t managed = -1;
    for (std::size_t i = 0; i < others.size(); ++i)
        if (kinds[i] == Kind::managed) managed = std::ptrdiff_t(i);
    std::ptrdiff_t floor = managed;
    // Starting just above the highest managed window, the floor rises to each hidden window until
    // the first cover. Kinds [managed, hidden, cover, hidden] give floor 1, and the hidden window
    // above the cover is ignored. With no managed window the scan starts at index 0.
    for (std::size_t i = std::size_t(managed + 1); i < others.size() && kinds[i] != Kind::cover; ++i)
        if (kinds[i] == Kind::hidden) floor = std::ptrdiff_t(i);
    return floor;
}

StackingOrder::Id StackingOrder::placeAbove(const std::vector<Id>& ours) const {
    std::vector<const Window*> others;
    std::vector<Kind> kinds;
    for (const Window& w : stack_) {
        // Our own windows are left out, so their current places do not affect the answer.
        if (std::find(ours.begin(), ours.end(), w.id) != ours.end()) continue;
        others.push_back(&w);
        kinds.push_back(kindOf(w));
    }
    const std::ptrdiff_t floor = floorIndex(others, kinds);
    // No floor means the bottom of the stack.
    return floor < 0 ? kNone : others[std::size_t(floor)]->id;
}

bool StackingOrder::inPlace(const std::vector<Id>& ours) const {
    std::ptrdiff_t previous = -1;
    for (Id id : ours) {
        const std::ptrdiff_t at = indexOf(id);
        // A missing window has index -1, which is never above previous, so it fails here as well.
        if (at <= previous) return false;  // missing, or out of order
        previous = at;
    }
    if (ours.empty()) return true;
    const Id floor = placeAbove(ours);
    // The floor must stand below the lowest of ours; windows of other kinds may sit among them.
    return floor == kNone || indexOf(floor) < indexOf(ours.front());
}

}  // namespace orb

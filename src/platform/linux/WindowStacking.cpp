/*
 * Keeps this process's floating windows stacked by StackingOrder's rule, using an XCB connection
 * of its own. watch makes the single instance, which selects events on the root and reads its tree
 * and its window manager. From then on, drain feeds each event to handle, which updates order_ and
 * queues a check when another program's window changed the stack. check and place first learn what
 * order_ still lacks: a window's class, its size and whether it holds a client. They rebuild
 * order_ from the tree when it is lost, then restack our windows above the sibling the rule picks.
 * An asynchronous restack leaves a fence request, and its reply, seen in drain, releases any check
 * deferred while it was on its way.
 */
#include "platform/linux/WindowStacking.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/FloatingWindow.h"
#include "platform/linux/PointerAreaWindow.h"
#include "platform/linux/X11Hints.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace orb {
namespace {

// One blocking round trip; only_if_exists is 0, so the atom is created if needed, and a failed
// reply gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The border counts on both sides: a 100-wide window with a 2-pixel border is 104 wide; the
// position is unchanged.
StackingOrder::Rect rectOf(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                           std::uint16_t border) {
    return {int(x), int(y), int(width) + 2 * int(border), int(height) + 2 * int(border)};
}

// Which of these top levels hold a window manager's client: the client
// itself or a frame around it (some window managers, i3 among them, make
// their frames override-redirect). A managed client carries WM_STATE; frames
// hold it a level or two down. Asked level by level, each level in one round trip.
std::vector<bool> holdClients(xcb_connection_t* c, xcb_atom_t wmState, const std::vector<xcb_window_t>& topLevels,
                              int& requests) {
    // Each entry of `level` carries the index of the top level it descends from, so a WM_STATE
    // found on a child marks that top level. Depth 0 reads the top levels themselves, and depths 1
    // and 2 read their children and grandchildren. All property requests of a level are sent
    // before any reply is read.
    std::vector<bool> holds(topLevels.size(), false);
    std::vector<std::pair<std::size_t, xcb_window_t>> level;
    for (std::size_t i = 0; i < topLevels.size(); ++i) level.emplace_back(i, topLevels[i]);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> props;
        for (const auto& [index, window] : level)
            props.push_back(xcb_get_property(c, 0, window, wmState, XCB_ATOM_ANY, 0, 0));
        requests += int(level.size());
        std::vector<std::pair<std::size_t, xcb_query_tree_cookie_t>> trees;
        for (std::size_t k = 0; k < level.size(); ++k) {
            xcb_get_property_reply_t* r = xcb_get_property_reply(c, props[k], nullptr);
            if (r && r->type != XCB_ATOM_NONE) holds[level[k].first] = true;
            std::free(r);
            // Trees are queried only below depth 2, since depth 2 is the last level read.
            if (!holds[level[k].first] && depth < 2) {
                trees.emplace_back(level[k].first, xcb_query_tree(c, level[k].second));
                ++requests;
            }
        }
        level.clear();
        for (const auto& [index, cookie] : trees) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, cookie, nullptr);
            if (!tree) continue;
            const xcb_window_t* kids = xcb_query_tree_children(tree);
            // Once one window under a top level has been found to hold a client, its other
            // branches are not walked further.
            if (!holds[index])
                for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) level.emplace_back(index, kids[i]);
            std::free(tree);
        }
    }
    return holds;
}

std::uint32_t windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::uint32_t value = 0;
    // Gives 0 when the property is missing, is not 32-bit, or is shorter than one value.
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    std::free(r);
    return value;
}

}  // namespace

FloatingWindowStacking* FloatingWindowStacking::watch() {
    static QPointer<FloatingWindowStacking> instance;
    static bool tried = false;
    // `tried` makes the connection be attempted only once: after a failure, or after the instance
    // is deleted, this returns null from then on.
    if (instance || tried || !x11::available()) return instance;
    tried = true;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // The private connection must see the same root as Qt's; otherwise its ids would name other
    // windows.
    if (!c || xcb_connection_has_error(c) ||
        xcb_setup_roots_iterator(xcb_get_setup(c)).data->root != x11::rootWindow()) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    instance = new FloatingWindowStacking(c);
    return instance;
}

FloatingWindowStacking::FloatingWindowStacking(xcb_connection_t* c) : QObject(QCoreApplication::instance()), c_(c) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    idMask_ = xcb_get_setup(c_)->resource_id_mask;
    // A window whose id base matches either connection's base is treated as this process's own.
    ownBases_ = {xcb_get_setup(c_)->resource_id_base, xcb_get_setup(x11::connection())->resource_id_base};
    atomWmS0_ = internAtom(c_, "WM_S0");
    atomCheck_ = internAtom(c_, "_NET_SUPPORTING_WM_CHECK");
    atomManager_ = internAtom(c_, "MANAGER");
    atomWmState_ = internAtom(c_, "WM_STATE");
    // The stack and the screen's size; a new window manager (its MANAGER
    // message, its check window) or the old one gone (its window destroyed).
    const std::uint32_t events =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Events are selected before the tree is read, so no change falls in between; events the read
    // already covers are dropped in handle by `snapshot_`.
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &events);
    readTree();
    readWindowManager();
    learn();
    // The explicit drain is needed because events queued by the constructor's own round trips
    // would never make the descriptor readable.
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    drain();
}

FloatingWindowStacking::~FloatingWindowStacking() {
    delete notifier_;
    xcb_disconnect(c_);
}

bool FloatingWindowStacking::ofThisProcess(std::uint32_t window) const {
    // For example, with mask 0x1FFFFF, window 0x4200005 has base 0x4200000.
    return std::find(ownBases_.begin(), ownBases_.end(), window & ~idMask_) != ownBases_.end();
}

bool FloatingWindowStacking::isFloating(std::uint32_t window) const {
    for (FloatingWindow* w : FloatingWindow::registry()) {
        if (w->nativeWindowId() == window) return true;
        if (w->pointerArea_ && w->pointerArea_->nativeId() == window) return true;
    }
    return false;
}

// Every event the server has sent, and the fence's reply once it is in.
void FloatingWindowStacking::drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        handle(event);
        std::free(event);
    }
    if (fence_) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // This returns nonzero once the reply or an error is in; only then is the fence cleared
        // and a deferred check rescheduled.
        if (xcb_poll_for_reply(c_, *fence_, &reply, &error)) {
            std::free(reply);
            std::free(error);
            fence_.reset();
            if (checkDeferred_) {
                checkDeferred_ = false;
                scheduleCheck();
            }
        }
    }
    // The server gone: nothing more will come, and the descriptor would stay readable.
    if (xcb_connection_has_error(c_) && notifier_) notifier_->setEnabled(false);
}

void FloatingWindowStacking::handle(const void* message) {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Already in the tree as it was read.
    if (event->full_sequence < snapshot_) return;
    std::uint32_t window = 0;
    bool changed = false;
    // The 0x80 bit marks a sent event; masking it off handles synthetic events like real ones.
    switch (event->response_type & 0x7f) {
    case XCB_CREATE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
        if (e->parent != root_) return;
        window = e->window;
        changed = order_.created(window, rectOf(e->x, e->y, e->width, e->height, e->border_width), e->override_redirect);
        // The class is asked for without waiting; learn collects the reply, and this process's own
        // windows are skipped.
        if (!ofThisProcess(window)) {
            classAsked_[window] = xcb_get_window_attributes(c_, window).sequence;
            ++counts_.requests;
            xcb_flush(c_);
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (e->event != root_) return;
        window = e->window;
        changed = order_.destroyed(window);
        // The comma runs both: when the owner or the check window is destroyed, the window manager
        // is read again and a check is forced.
        if (window == wmOwner_ || window == wmCheck_) readWindowManager(), changed = true;
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (e->event != root_) return;
        window = e->window;
        changed = order_.mapped(window, e->override_redirect);
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        if (e->event != root_) return;
        window = e->window;
        changed = order_.unmapped(window);
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        // Only the root's own configure event gives the screen size; any other must be reported to
        // the root to concern one of its children.
        if (e->window == root_) {
            // The screen's new size: windows may have come onto it or gone off it.
            order_.setScreen(e->width, e->height);
            changed = true;
            break;
        }
        if (e->event != root_) return;
        window = e->window;
        changed = order_.configured(window, rectOf(e->x, e->y, e->width, e->height, e->border_width),
                                    e->above_sibling, e->override_redirect);
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_circulate_notify_event_t*>(event);
        if (e->event != root_) return;
        window = e->window;
        changed = order_.circulated(window, e->place == XCB_PLACE_ON_TOP);
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (e->event != root_) return;
        window = e->window;
        // A window taken off the root leaves the stack. One put back on the root needs its class
        // and size asked for, since its event gives only a position.
        if (e->parent != root_) {
            changed = order_.reparentedAway(window);
            break;
        }
        changed = order_.reparentedToRoot(window, e->x, e->y, e->override_redirect);
        classAsked_[window] = xcb_get_window_attributes(c_, window).sequence;
        sizeAsked_[window] = xcb_get_geometry(c_, window).sequence;
        counts_.requests += 2;
        xcb_flush(c_);
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (e->window != root_ || e->atom != atomCheck_) return;
        readWindowManager();
        changed = true;
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto* e = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // In the MANAGER message, data32[1] names the selection; only WM_S0 concerns the window
        // manager.
        if (e->window != root_ || e->type != atomManager_ || e->format != 32 || e->data.data32[1] != atomWmS0_) return;
        readWindowManager();
        changed = true;
        break;
    }
    default:
        return;
    }
    // The floating windows move where we put them; the rest (this process's
    // other windows too) may have come above them.
    if ((changed && (window == 0 || !isFloating(window))) || order_.lost()) scheduleCheck();
}

void FloatingWindowStacking::readTree() {
    // Pending attribute and geometry replies are discarded, since the fresh read covers those
    // windows and XCB would otherwise keep the replies.
    for (const auto& [window, request] : classAsked_) xcb_discard_reply(c_, request);
    for (const auto& [window, request] : sizeAsked_) xcb_discard_reply(c_, request);
    classAsked_.clear();
    sizeAsked_.clear();
    const xcb_get_geometry_cookie_t rootGeometry = xcb_get_geometry(c_, root_);
    const xcb_query_tree_cookie_t cookie = xcb_query_tree(c_, root_);
    counts_.requests += 2;
    // Every event with a lower sequence than the tree query is already reflected in the reply.
    snapshot_ = cookie.sequence;
    if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, rootGeometry, nullptr)) {
        order_.setScreen(g->width, g->height);
        std::free(g);
    }
    std::vector<StackingOrder::Window> windows;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, cookie, nullptr);
    if (tree) {
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        const int n = xcb_query_tree_children_length(tree);
        std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
        // All children's requests are sent first, so the whole tree costs one round trip. A child
        // without both replies (gone meanwhile) is left out.
        for (int i = 0; i < n; ++i) asked.emplace_back(xcb_get_window_attributes(c_, kids[i]), xcb_get_geometry(c_, kids[i]));
        counts_.requests += 2 * n;
        for (int i = 0; i < n; ++i) {
            xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c_, asked[std::size_t(i)].first, nullptr);
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, asked[std::size_t(i)].second, nullptr);
            if (a && g) {
                StackingOrder::Window w;
                w.id = kids[i];
                w.rect = rectOf(g->x, g->y, g->width, g->height, g->border_width);
                // Both viewable and unviewable count as mapped.
                w.mapped = a->map_state != XCB_MAP_STATE_UNMAPPED;
                w.overrideRedirect = a->override_redirect;
                w.inputOnly = a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
                windows.push_back(w);
            }
            std::free(a);
            std::free(g);
        }
        std::free(tree);
    }
    order_.reset(std::move(windows));
}

void FloatingWindowStacking::readWindowManager() {
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atomWmS0_), nullptr);
    wmOwner_ = r ? r->owner : 0;
    std::free(r);
    wmCheck_ = windowProperty(c_, root_, atomCheck_);
    counts_.requests += 2;
    // A check window left behind by a window manager that has gone names no window, or not itself.
    if (wmCheck_ && !wmOwner_) {
        ++counts_.requests;
        if (windowProperty(c_, wmCheck_, atomCheck_) != wmCheck_) wmCheck_ = 0;
    }
    std::vector<std::uint32_t> bases;
    for (std::uint32_t w : {wmOwner_, wmCheck_})
        if (w) bases.push_back(w);
    order_.setWindowManager(bases, idMask_);
}

// What the rule needs to know of windows that it does not know yet: their
// class, their size (a window new on the root), whether they hold a client.
void FloatingWindowStacking::learn() {
    // All missing class requests are sent before any reply is read, together with those already
    // asked by handle.
    for (std::uint32_t window : order_.unknownClass()) {
        if (ofThisProcess(window) || classAsked_.count(window)) continue;
        classAsked_[window] = xcb_get_window_attributes(c_, window).sequence;
        ++counts_.requests;
    }
    for (const auto& [window, request] : classAsked_) {
        xcb_get_window_attributes_cookie_t cookie{request};
        if (xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c_, cookie, nullptr)) {
            order_.setInputOnly(window, a->_class == XCB_WINDOW_CLASS_INPUT_ONLY);
            std::free(a);
        }
    }
    classAsked_.clear();
    for (const auto& [window, request] : sizeAsked_) {
        xcb_get_geometry_cookie_t cookie{request};
        if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, cookie, nullptr)) {
            // Like rectOf, the size includes the border on both sides.
            order_.setSize(window, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
            std::free(g);
        }
    }
    sizeAsked_.clear();
    std::vector<xcb_window_t> unknown;
    for (std::uint32_t window : order_.unknownHoldsClient())
        if (!ofThisProcess(window)) unknown.push_back(window);
    if (unknown.empty()) return;
    const std::vector<bool> holds = holdClients(c_, atomWmState_, unknown, counts_.requests);
    for (std::size_t i = 0; i < unknown.size(); ++i) order_.setHoldsClient(unknown[i], holds[i]);
}

// Our windows, lowest level first; within a level, the one last brought to the front last.
std::vector<std::uint32_t> FloatingWindowStacking::ours(const FloatingWindow* showing) const {
    std::vector<FloatingWindow*> windows = FloatingWindow::registry();
    // Stable, so windows of one level keep their registry order.
    std::stable_sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->level_ < b->level_; });
    std::vector<std::uint32_t> ids;
    for (FloatingWindow* w : windows) {
        // `showing` is included although it is not visible yet, since it is about to map.
        if (!w->isVisible() && w != showing) continue;
        ids.push_back(static_cast<std::uint32_t>(w->nativeWindowId()));
        // Each pointer area follows its window in the list, so it is stacked directly above it.
        if (w->pointerArea_ && w->pointerArea_->isMapped()) ids.push_back(w->pointerArea_->nativeId());
    }
    return ids;
}

void FloatingWindowStacking::scheduleCheck() {
    // Many events before the queued call runs cost a single check.
    if (checkPending_) return;
    checkPending_ = true;
    // Once for all the events read together (a window manager restacks in bursts).
    QMetaObject::invokeMethod(this, [this] {
        checkPending_ = false;
        check();
    }, Qt::QueuedConnection);
}

void FloatingWindowStacking::check() {
    // Our last restack is still on its way: the stack read so far is from before it.
    if (fence_) {
        // drain calls scheduleCheck again once the fence's reply is in.
        checkDeferred_ = true;
        return;
    }
    place(nullptr, true);
}

void FloatingWindowStacking::place(const FloatingWindow* showing, bool onlyIfMoved) {
    // An explicit placement first makes a round trip on Qt's connection, so windows Qt has just
    // created exist on the server before this connection restacks them, and then drains for the
    // newest stack.
    if (!onlyIfMoved) {
        // A window Qt has just made is on the server before it is restacked
        // from this connection.
        if (xcb_connection_t* qt = x11::connection()) std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
        drain();  // the newest stack
    }
    learn();
    // A lost order is rebuilt from the server, and what the fresh windows lack is learned again.
    if (order_.lost()) {
        readTree();
        readWindowManager();
        learn();
    }
    const std::vector<std::uint32_t> windows = ours(showing);
    if (windows.empty()) return;
    ++counts_.passes;
    // An explicit placement always restacks and waits for the server; a check restacks only when
    // the rule is broken, and without waiting.
    if (!onlyIfMoved || !order_.inPlace(windows)) restack(windows, order_.placeAbove(windows), !onlyIfMoved);
    // Replies waited for above may have brought events with them, which the descriptor no longer tells of.
    drain();
}

void FloatingWindowStacking::restack(const std::vector<std::uint32_t>& windows, std::uint32_t sibling, bool sync) {
    ++counts_.restacks;
    for (std::uint32_t window : windows) {
        // The first window goes above the chosen sibling, or to the bottom if there is none, and
        // each next window goes above the previous one. For example, [A, B, C] over sibling S ends
        // as S, A, B, C.
        if (sibling == XCB_WINDOW_NONE) {
            const std::uint32_t bottom = XCB_STACK_MODE_BELOW;
            xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_STACK_MODE, &bottom);
        } else {
            const std::uint32_t values[] = {sibling, XCB_STACK_MODE_ABOVE};
            xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        }
        sibling = window;
    }
    // A GetInputFocus request serves as the fence: its reply comes back only after the server has
    // processed the restacks sent before it.
    const xcb_get_input_focus_cookie_t fence = xcb_get_input_focus(c_);
    counts_.requests += int(windows.size()) + 1;
    if (sync) {
        // Done by the server before Qt maps the window on its own connection.
        std::free(xcb_get_input_focus_reply(c_, fence, nullptr));
        return;
    }
    // Until this reply arrives, check defers; drain polls for it.
    fence_ = fence.sequence;
    // The flush sends the requests now, since nothing else on this connection would.
    xcb_flush(c_);
}

}  // namespace orb

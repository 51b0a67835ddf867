#pragma once
// The root's stack as the X server changed it, replayed moment by moment: for
// tests of where the orb's windows stand among other programs' windows.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

#include "X11Session.h"
#include "platform/linux/X11Hints.h"

namespace orb::x11test {

using test::X11Session;

inline xcb_connection_t* connectToDisplay() { return xcb_connect(X11Session::server().display().c_str(), nullptr); }

inline bool viewableOn(xcb_connection_t* c, std::uint32_t window) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
}

// The windows this process made (Qt's connection's resource ids).
inline bool isOurs(std::uint32_t window) {
    const xcb_setup_t* setup = xcb_get_setup(x11::connection());
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

// Every change of the root's stack, in the order the X server made them, on a
// connection of its own from before the orb starts. Replayed, it gives every
// state of the stack in between: not one moment is missed, however short.
class StackingRecord {
public:
    StackingRecord() : c_(connectToDisplay()) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        order_.assign(kids, kids + xcb_query_tree_children_length(tree));
        std::free(tree);
        for (std::uint32_t w : order_)
            if (viewableOn(c_, w)) mapped_.insert(w);
    }
    ~StackingRecord() { xcb_disconnect(c_); }
    StackingRecord(const StackingRecord&) = delete;
    StackingRecord& operator=(const StackingRecord&) = delete;

    // Replays what the server has done so far; `check` sees the stack (bottom
    // to top) and the mapped windows after each change.
    using Check = std::function<void(const std::vector<std::uint32_t>&, const std::set<std::uint32_t>&)>;
    void replay(const Check& check) {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // all events so far are in
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            apply(e);
            std::free(e);
            if (check) check(order_, mapped_);
        }
    }
    // How often a window moved in the stack (or came on top) since the record began.
    int moves(std::uint32_t window) const { return int(std::count(moved_.begin(), moved_.end(), window)); }
    int movesOfOurs() const { return int(std::count_if(moved_.begin(), moved_.end(), isOurs)); }

private:
    std::ptrdiff_t indexOf(std::uint32_t window) const {
        const auto it = std::find(order_.begin(), order_.end(), window);
        return it == order_.end() ? -1 : it - order_.begin();
    }
    // Moves `window` right above `sibling`: to the bottom for none, to the top for -1 (or one not known).
    void place(std::uint32_t window, std::int64_t sibling) {
        const std::ptrdiff_t was = indexOf(window);
        if (was >= 0) order_.erase(order_.begin() + was);
        std::ptrdiff_t at = std::ptrdiff_t(order_.size());
        if (sibling == XCB_WINDOW_NONE) {
            at = 0;
        } else if (sibling > 0 && indexOf(std::uint32_t(sibling)) >= 0) {
            at = indexOf(std::uint32_t(sibling)) + 1;
        }
        order_.insert(order_.begin() + at, window);
        if (was != at) moved_.push_back(window);
    }
    void apply(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (e->parent == root_) place(e->window, -1);
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            std::erase(order_, e->window);
            mapped_.erase(e->window);
            break;
        }
        case XCB_MAP_NOTIFY: mapped_.insert(reinterpret_cast<const xcb_map_notify_event_t*>(event)->window); break;
        case XCB_UNMAP_NOTIFY: mapped_.erase(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window); break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (e->event != root_ || e->window == root_) break;
            place(e->window, e->above_sibling);
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (e->parent == root_) {
                place(e->window, -1);
            } else {
                std::erase(order_, e->window);
                mapped_.erase(e->window);
            }
            break;
        }
        case XCB_CIRCULATE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_circulate_notify_event_t*>(event);
            place(e->window, e->place == XCB_PLACE_ON_TOP ? -1 : std::int64_t(XCB_WINDOW_NONE));
            break;
        }
        default: break;
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    std::vector<std::uint32_t> order_;  // bottom to top
    std::set<std::uint32_t> mapped_;
    std::vector<std::uint32_t> moved_;
};

}  // namespace orb::x11test

#pragma once
// A dock or panel of another program, for the window tests on a real X server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QRect>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "X11Session.h"

namespace orb::test {

// A dock or panel of another program: a window of the dock type, on a
// connection of its own, that reserves screen edges with both strut properties.
class Dock {
public:
    using Partial = std::array<std::uint32_t, 12>;

    // `managed`: a window manager runs, and the dock is made once it lists it.
    Dock(const QRect& where, const Partial& strut, bool managed = true) : managed_(managed) {
        c_ = xcb_connect(X11Session::server().display().c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, std::uint8_t(XCB_COPY_FROM_PARENT), window_, screen->root, std::int16_t(where.x()),
                          std::int16_t(where.y()), std::uint16_t(where.width()), std::uint16_t(where.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                            &dock);
        setStrut(strut);
        xcb_map_window(c_, window_);
        sync();
        // The window manager's part done, so that a test waits only for ours.
        if (managed_) {
            EXPECT_TRUE(X11TestServer::waitFor([&] { return listed(); })) << "the window manager lists the dock";
        }
    }
    ~Dock() {
        xcb_destroy_window(c_, window_);
        sync();
        if (managed_) {
            EXPECT_TRUE(X11TestServer::waitFor([&] { return !listed(); })) << "the window manager forgets the dock";
        }
        xcb_disconnect(c_);
    }
    Dock(const Dock&) = delete;
    Dock& operator=(const Dock&) = delete;

    void setStrut(const Partial& strut) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32,
                            12, strut.data());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4,
                            strut.data());
        sync();
    }
    void setTitle(const std::string& title) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(title.size()), title.data());
        sync();
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    // Once this returns, the server has done everything asked before.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    bool listed() {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
        bool found = false;
        if (reply && reply->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
            found = std::find(ids, ids + xcb_get_property_value_length(reply) / 4, window_) !=
                    ids + xcb_get_property_value_length(reply) / 4;
        }
        std::free(reply);
        return found;
    }

    bool managed_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
};

}  // namespace orb::test

#include "platform/linux/X11Hints.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <map>

namespace orb::x11 {

xcb_connection_t* connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

bool available() { return connection() != nullptr; }

std::uint32_t atom(const std::string& name) {
    xcb_connection_t* c = connection();
    if (!c) return XCB_ATOM_NONE;
    static std::map<std::pair<xcb_connection_t*, std::string>, xcb_atom_t> cache;
    auto key = std::make_pair(c, name);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    cache[key] = a;
    return a;
}

std::uint32_t rootWindow() {
    xcb_connection_t* c = connection();
    if (!c) return 0;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem ? it.data->root : 0;
}

void appendNetWmState(std::uint32_t window, const std::vector<std::string>& states) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const xcb_atom_t property = atom("_NET_WM_STATE");
    // Those already there stay, once each: applying the hints twice changes nothing.
    std::vector<xcb_atom_t> atoms;
    if (xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        if (reply->format == 32) {
            const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    for (const auto& s : states) {
        const xcb_atom_t a = atom(s);
        if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
}

void setCardinal(std::uint32_t window, const std::string& property, std::uint32_t value) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_CARDINAL, 32, 1, &value);
}

void setAtoms(std::uint32_t window, const std::string& property, const std::vector<std::string>& names) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    std::vector<xcb_atom_t> atoms;
    for (const auto& s : names) atoms.push_back(atom(s));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
}

void setWindow(std::uint32_t window, const std::string& property, std::uint32_t value) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_WINDOW, 32, 1, &value);
}

void deleteProperty(std::uint32_t window, const std::string& property) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    xcb_delete_property(c, window, atom(property));
}

std::uint32_t selectionOwner(const std::string& selection) {
    xcb_connection_t* c = connection();
    if (!c) return 0;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(selection)), nullptr);
    if (!reply) return 0;
    const std::uint32_t owner = reply->owner;
    std::free(reply);
    return owner;
}

void selectEvents(std::uint32_t window, std::uint32_t mask) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    std::uint32_t current = 0;
    if (xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)) {
        current = reply->your_event_mask;
        std::free(reply);
    }
    if ((current & mask) == mask) return;
    const std::uint32_t value = current | mask;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &value);
}

void flush() {
    if (xcb_connection_t* c = connection()) xcb_flush(c);
}

}  // namespace orb::x11

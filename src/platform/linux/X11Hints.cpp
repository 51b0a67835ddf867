/*
 * Runs X requests on the connection that Qt's xcb platform already holds, so window properties,
 * event masks, selections and SHAPE regions can be changed without opening a second connection.
 * Each helper first fetches that connection through Qt's native interface. When the application is
 * not on X11 it returns early or answers 0 or none, and the helpers that take a window also drop a
 * zero window. Atom numbers and extension lookups are cached per connection and name. Requests
 * that expect no reply stay in xcb's buffer until flush() or a later call that waits for a reply.
 */
#include "platform/linux/X11Hints.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <map>

namespace orb::x11 {

xcb_connection_t* connection() {
    // The application may be a plain core application with no GUI; the cast then yields null and
    // the call reports no connection.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    // nativeInterface answers null on any other platform plugin, such as Wayland, and that is what
    // turns every helper into a no-op there.
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

bool available() { return connection() != nullptr; }

std::uint32_t atom(const std::string& name) {
    xcb_connection_t* c = connection();
    if (!c) return XCB_ATOM_NONE;
    // The cache is keyed by connection as well as name because an atom number only means something
    // on the server that interned it. A failed lookup is not stored, so it is asked again on the
    // next call.
    static std::map<std::pair<xcb_connection_t*, std::string>, xcb_atom_t> cache;
    auto key = std::make_pair(c, name);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    // only_if_exists is 0, so the server creates the atom when the name is new. The length is cast
    // to the protocol's 16-bit field, and the reply call blocks until the server answers.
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
    // Takes the first screen in the connection setup; rem is 0 only when the server lists no
    // screens, and the answer is then 0.
    return it.rem ? it.data->root : 0;
}

void appendNetWmState(std::uint32_t window, const std::vector<std::string>& states) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const xcb_atom_t property = atom("_NET_WM_STATE");
    // Those already there stay, once each: applying the hints twice changes nothing.
    std::vector<xcb_atom_t> atoms;
    // Reads at most 64 values of 32 bits from offset 0, which bounds how many existing atoms are
    // carried over into the merged list.
    if (xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        // A missing property or one of another format leaves the list empty, so the write below
        // starts afresh.
        if (reply->format == 32) {
            const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            // The value length is in bytes, so dividing by 4 gives the atom count: 12 bytes hold 3
            // atoms.
            atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    for (const auto& s : states) {
        const xcb_atom_t a = atom(s);
        // The linear search keeps first-seen order: existing [A, B] plus requested [B, C] gives
        // [A, B, C].
        if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    }
    // Writing the whole merged list in replace mode, rather than appending, keeps each atom once
    // on the server as well.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
}

void setCardinal(std::uint32_t window, const std::string& property, std::uint32_t value) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    // Writes one 32-bit CARDINAL. The property atom is interned on demand, so a new property name
    // costs one round trip the first time.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_CARDINAL, 32, 1, &value);
}

void setAtoms(std::uint32_t window, const std::string& property, const std::vector<std::string>& names) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    std::vector<xcb_atom_t> atoms;
    // Names keep their order and are written as given, duplicates included.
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
    // Blocks for the reply; the answer is 0 both when nobody owns the selection and when the
    // request fails.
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
        // your_event_mask is the mask selected by this connection alone, which is Qt's, so the
        // union below keeps Qt's selection.
        current = reply->your_event_mask;
        std::free(reply);
    }
    // Sends nothing when every requested bit is already selected: a current mask of 0x8001 with
    // mask 0x0001 returns here.
    if ((current & mask) == mask) return;
    const std::uint32_t value = current | mask;
    // If the attributes could not be read, current stays 0 and only the requested mask is sent.
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &value);
}

void flush() {
    // Pushes out every buffered request without waiting for any reply.
    if (xcb_connection_t* c = connection()) xcb_flush(c);
}

Extension extension(const std::string& name) {
    xcb_connection_t* c = connection();
    if (!c) return {};
    // Unlike atom(), an absent extension or a failed query is stored too, as zero fields, so each
    // name is asked once per connection whatever the answer.
    static std::map<std::pair<xcb_connection_t*, std::string>, Extension> cache;
    auto key = std::make_pair(c, name);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    Extension found;
    if (xcb_query_extension_reply_t* ext = xcb_query_extension_reply(
            c, xcb_query_extension(c, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr)) {
        // A present extension fills both fields; otherwise the default Extension, with major
        // opcode 0, stands for none.
        if (ext->present) found = Extension{ext->major_opcode, ext->first_event};
        std::free(ext);
    }
    cache[key] = found;
    return found;
}

void sendExtensionRequest(std::uint8_t majorOpcode, void* head, std::size_t headSize, const void* tail,
                          std::size_t tailSize) {
    xcb_connection_t* c = connection();
    // A zero major opcode is how extension() reports a missing extension, so nothing is sent in
    // that case.
    if (!c || !majorOpcode) return;
    // xcb writes the major opcode and the length (with BIG-REQUESTS when it is
    // long); the two parts before the request are its own.
    iovec parts[6];
    // Slots 2 and 3 hold the fixed part and an empty pad, slots 4 and 5 the list and an empty pad.
    // The empty pads suffice for the callers below, whose sizes are multiples of 4: 16 or 20 bytes
    // of head and 8 bytes per rectangle.
    parts[2].iov_base = head;
    parts[2].iov_len = headSize;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    parts[4].iov_base = const_cast<void*>(tail);
    parts[4].iov_len = tailSize;
    parts[5].iov_base = nullptr;
    parts[5].iov_len = 0;
    xcb_protocol_request_t protocol{};
    // count is the number of slots used from parts + 2: head and pad, plus tail and pad only when
    // there is a tail.
    protocol.count = tailSize ? 4 : 2;
    protocol.ext = nullptr;  // the major opcode goes in as the request's opcode
    protocol.opcode = majorOpcode;
    // isvoid marks a request that has no reply, so xcb waits for nothing back.
    protocol.isvoid = 1;
    // Flags 0 leaves the request unchecked, so an error from the server arrives through the
    // connection's event path instead of a cookie.
    xcb_send_request(c, 0, parts + 2, &protocol);
}

namespace {

// The SHAPE extension's requests, as its protocol lays them out.
constexpr std::uint8_t kShapeRectangles = 1;
constexpr std::uint8_t kShapeMask = 2;
// In the SHAPE protocol, operation Set replaces the window's shape, kind Bounding is its outer
// shape, and Unsorted promises no order among the rectangles.
constexpr std::uint8_t kShapeSet = 0;
constexpr std::uint8_t kShapeBounding = 0;
constexpr std::uint8_t kUnsorted = 0;

// The fixed part of the SHAPE Rectangles request, byte for byte. majorOpcode and length stay zero
// here because xcb writes them when sending.
struct ShapeRectanglesRequest {
    std::uint8_t majorOpcode;
    std::uint8_t minorOpcode;
    std::uint16_t length;
    std::uint8_t operation;
    std::uint8_t kind;
    std::uint8_t ordering;
    std::uint8_t pad;
    std::uint32_t window;
    std::int16_t xOffset;
    std::int16_t yOffset;
};

// The fixed part of the SHAPE Mask request; a bitmap of None removes the shape of the given kind.
struct ShapeMaskRequest {
    std::uint8_t majorOpcode;
    std::uint8_t minorOpcode;
    std::uint16_t length;
    std::uint8_t operation;
    std::uint8_t kind;
    std::uint16_t pad;
    std::uint32_t window;
    std::int16_t xOffset;
    std::int16_t yOffset;
    std::uint32_t bitmap;
};

// Fails the build if padding alters either layout, since these bytes go to the server exactly as
// they lie in memory.
static_assert(sizeof(ShapeRectanglesRequest) == 16 && sizeof(ShapeMaskRequest) == 20);

}  // namespace

void setBoundingShape(std::uint32_t window, const std::vector<ShapeRect>& rects) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const std::uint8_t opcode = extension("SHAPE").majorOpcode;
    if (!opcode) return;
    std::vector<xcb_rectangle_t> list;
    list.reserve(rects.size());
    for (const ShapeRect& r : rects) {
        // Rectangles with no area are dropped. Coordinates and sizes are narrowed to the
        // protocol's 16-bit fields, so values outside those ranges wrap.
        if (r.width <= 0 || r.height <= 0) continue;
        list.push_back({static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                        static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)});
    }
    ShapeRectanglesRequest req{};
    req.minorOpcode = kShapeRectangles;
    req.operation = kShapeSet;
    req.kind = kShapeBounding;
    req.ordering = kUnsorted;
    req.window = window;
    // An empty list still sends the request, with no tail, and the window is left with an empty
    // bounding shape.
    sendExtensionRequest(opcode, &req, sizeof req, list.data(), list.size() * sizeof(xcb_rectangle_t));
}

void removeBoundingShape(std::uint32_t window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const std::uint8_t opcode = extension("SHAPE").majorOpcode;
    if (!opcode) return;
    ShapeMaskRequest req{};
    req.minorOpcode = kShapeMask;
    req.operation = kShapeSet;
    req.kind = kShapeBounding;
    req.window = window;
    req.bitmap = XCB_NONE;  // no bitmap: the shape is removed
    sendExtensionRequest(opcode, &req, sizeof req);
}

std::uint32_t windowUnderPointer() {
    xcb_connection_t* c = connection();
    if (!c) return 0;
    std::uint32_t under = 0;
    // Asked relative to the root, child is the root's direct child that holds the pointer, or 0
    // over the root itself.
    if (xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, rootWindow()), nullptr)) {
        // same_screen is false when the pointer is on another screen; child is then ignored and 0
        // is returned.
        if (reply->same_screen) under = reply->child;
        std::free(reply);
    }
    return under;
}

}  // namespace orb::x11

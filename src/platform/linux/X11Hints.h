#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace orb::x11 {

// Qt's own connection to the X server; none when the application does not run on X11.
xcb_connection_t* connection();

// Small helpers over Qt's own xcb connection; every call does nothing (or
// answers empty) when the application does not run on X11.
bool available();
std::uint32_t atom(const std::string& name);
std::uint32_t rootWindow();
// Adds atoms to a window's _NET_WM_STATE, each once.
void appendNetWmState(std::uint32_t window, const std::vector<std::string>& states);
void setCardinal(std::uint32_t window, const std::string& property, std::uint32_t value);
void setAtoms(std::uint32_t window, const std::string& property, const std::vector<std::string>& atoms);
void setWindow(std::uint32_t window, const std::string& property, std::uint32_t value);
void deleteProperty(std::uint32_t window, const std::string& property);
std::uint32_t selectionOwner(const std::string& selection);
// Adds events to those this connection (Qt's) selects on a window, keeping the
// ones already selected: a plain change of the event mask would replace Qt's
// own selection on the root window.
void selectEvents(std::uint32_t window, std::uint32_t mask);
void flush();

// An extension of the X server: its major opcode (0 when the server has none)
// and its first event code. Asked once per connection.
struct Extension {
    std::uint8_t majorOpcode = 0;
    std::uint8_t firstEvent = 0;
};
Extension extension(const std::string& name);
// Sends one request of an extension Qt's xcb library does not speak: its fixed
// part `head` (major opcode and length are filled in) and an optional list after it.
void sendExtensionRequest(std::uint8_t majorOpcode, void* head, std::size_t headSize, const void* tail = nullptr,
                          std::size_t tailSize = 0);

// A window's bounding shape (the X SHAPE extension, spoken on Qt's
// connection), in the window's own pixels from its top-left.
struct ShapeRect {
    int x, y, width, height;
};
// Only these rectangles of the window show and take the pointer; none: nothing does.
void setBoundingShape(std::uint32_t window, const std::vector<ShapeRect>& rects);
// Back to the whole window.
void removeBoundingShape(std::uint32_t window);

// The window directly below the root that has the pointer now (0 when none or
// on another screen).
std::uint32_t windowUnderPointer();

}  // namespace orb::x11

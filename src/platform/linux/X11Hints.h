#pragma once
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
// on another screen), and where the pointer is on the root, in X pixels.
struct PointerPlace {
    std::uint32_t topLevel = 0;
    int rootX = 0, rootY = 0;
};
PointerPlace queryPointer();
// The window directly below the root that holds `window` (itself when unmanaged).
std::uint32_t topLevelOf(std::uint32_t window);

}  // namespace orb::x11

#pragma once

namespace orb {

// Points; window and screen coordinates have their origin at the bottom-left
// of the primary screen, view-local frames at the top-left.
struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;
};

}  // namespace orb

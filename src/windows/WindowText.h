#pragma once
#include <cstdio>
#include <string>

#include "model/Geometry.h"

namespace orb {

// The text forms of window geometry in log lines: "{{x, y}, {width, height}}"
// and "{width, height}", numbers in their shortest form.
inline std::string describeSize(const Size& size) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%g, %g}", size.width, size.height);
    return buf;
}

inline std::string describeFrame(const Rect& rect) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", rect.origin.x, rect.origin.y, rect.size.width,
                  rect.size.height);
    return buf;
}

}  // namespace orb

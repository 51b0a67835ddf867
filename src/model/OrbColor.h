#pragma once

#include <string_view>

namespace orb {

// An sRGB colour, components 0 to 1.
struct OrbColor {
    double red = 0, green = 0, blue = 0, alpha = 1;

    // Opaque colour from six hex digits ("#897BD3", "897bd3"); never fails:
    // any other length gives opaque black.
    static OrbColor fromHex(std::string_view hex);

    bool operator==(const OrbColor&) const = default;
};

// The orb's palette; each colour is made on first read and shared.
namespace OrbColors {
const OrbColor& idleButtonColor();
const OrbColor& hoverButtonColor();
const OrbColor& toolTipBackgroundColor();
const OrbColor& panelBackgroundColor();
const OrbColor& state7PanelColor();
const OrbColor& state7TextColor();
const OrbColor& state10HeaderColor();
const OrbColor& state10PrimaryTextColor();
const OrbColor& state10SecondaryTextColor();
const OrbColor& state10DividerColor();
const OrbColor& gradientTop();
const OrbColor& gradientCenter();
const OrbColor& gradientBottom();
}  // namespace OrbColors

}  // namespace orb

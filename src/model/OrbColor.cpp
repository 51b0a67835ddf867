/*
 * Builds opaque colors from hex text and provides a fixed palette. fromHex trims the text, reads
 * its leading hex digits with scanHex, and splits the value into red, green and blue bytes only
 * when the trimmed text is exactly six characters long; any other length gives black. Each palette
 * function builds its color on its first call and returns that same object afterwards.
 */
#include "model/OrbColor.h"

#include <cstdint>

#include "model/UnicodeText.h"

namespace orb {
namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads like a hex scanner: an optional 0x/0X, then the longest run of hex
// digits; 0 when there is none. A run too long for 64 bits saturates.
std::uint64_t scanHex(std::string_view text) {
    // The prefix is skipped only when a hex digit follows it, so "0x" alone reads as the digit 0
    // and stops at 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        hexDigitValue(text[2]) >= 0)
        text.remove_prefix(2);
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0) break;
        // Once another shift would overflow, the value pins at UINT64_MAX and stays there for the
        // rest of the run.
        value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace

OrbColor OrbColor::fromHex(std::string_view hex) {
    const std::string_view trimmed = unicode::trimmingNonAlphanumerics(hex);
    const std::uint64_t number = scanHex(trimmed);
    std::uint64_t red = 0, green = 0, blue = 0;
    // The length rule counts characters, independently of the digits read.
    if (unicode::characterCount(trimmed) == 6) {
        red = (number >> 16) & 0xFF;
        green = (number >> 8) & 0xFF;
        blue = number & 0xFF;
    }
    return OrbColor{static_cast<double>(red) / 255.0, static_cast<double>(green) / 255.0,
                    static_cast<double>(blue) / 255.0, 1.0};
}

namespace OrbColors {

// Function-local statics initialise each color once, even when first calls happen concurrently,
// and the reference returned stays valid for the program's life.
#define ORB_PALETTE_COLOR(member, hex)              \
    const OrbColor& member() {                      \
        static const OrbColor color = OrbColor::fromHex(hex); \
        return color;                               \
    }

ORB_PALETTE_COLOR(idleButtonColor, "897BD3")
ORB_PALETTE_COLOR(hoverButtonColor, "7260D4")
ORB_PALETTE_COLOR(toolTipBackgroundColor, "080B0D")
ORB_PALETTE_COLOR(panelBackgroundColor, "897BD3")
ORB_PALETTE_COLOR(state7PanelColor, "CAC5F1")
ORB_PALETTE_COLOR(state7TextColor, "131919")
ORB_PALETTE_COLOR(state10HeaderColor, "563FD4")
ORB_PALETTE_COLOR(state10PrimaryTextColor, "13191E")
ORB_PALETTE_COLOR(state10SecondaryTextColor, "6D7E8C")
ORB_PALETTE_COLOR(state10DividerColor, "C6D4DE")
ORB_PALETTE_COLOR(gradientTop, "5C48D2")
ORB_PALETTE_COLOR(gradientCenter, "3E3D98")
ORB_PALETTE_COLOR(gradientBottom, "1C305E")

#undef ORB_PALETTE_COLOR

}  // namespace OrbColors
}  // namespace orb

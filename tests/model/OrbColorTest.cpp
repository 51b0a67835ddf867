/*
 * Tests how OrbColor::fromHex parses text and checks the fixed OrbColors palette. Components are
 * compared after scaling by 255 and rounding, and alpha must be exactly 1. The hex cases record
 * how fromHex trims its input, which lengths it accepts, and where it stops reading digits. The
 * palette tests check each colour's value and that every accessor returns one shared object, even
 * when it is first read from several threads at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "model/OrbColor.h"

namespace orb {
namespace {

struct Rgb {
    int red, green, blue;
};

Rgb rgbOf(const OrbColor& c) {
    // lround(component * 255) maps a component back to 0..255; for example, 0x7B / 255.0 scaled
    // back gives 123.
    return {static_cast<int>(std::lround(c.red * 255)), static_cast<int>(std::lround(c.green * 255)),
            static_cast<int>(std::lround(c.blue * 255))};
}

struct HexCase {
    std::string text;
    Rgb expected;
};

class HexColor : public testing::TestWithParam<HexCase> {};

TEST_P(HexColor, ComponentsOpaque) {
    const auto& c = GetParam();
    const OrbColor color = OrbColor::fromHex(c.text);
    const Rgb rgb = rgbOf(color);
    EXPECT_EQ(rgb.red, c.expected.red);
    EXPECT_EQ(rgb.green, c.expected.green);
    EXPECT_EQ(rgb.blue, c.expected.blue);
    EXPECT_EQ(color.alpha, 1.0);
    // Red is also compared exactly with n / 255.0, so the stored component must be that quotient,
    // not just a value that rounds to it.
    EXPECT_DOUBLE_EQ(color.red, c.expected.red / 255.0);
}

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kLavender{0x89, 0x7B, 0xD3};

// The cases show the following rules. After white space and symbols are trimmed from both ends,
// the text must be exactly six characters, and a leading 0x or 0X counts toward those six. Hex
// digits are read up to the first non-digit, and the value is split into blue, green and red bytes
// from the low end. For example, "12345G" reads 0x12345, giving 0x01, 0x23 and 0x45, and "8 97BD"
// reads only 8. Any other length gives black.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexColor,
    testing::Values(
        HexCase{"#000637", {0, 6, 55}},
        HexCase{"897BD3", kLavender},
        HexCase{" 897BD3\n", kLavender},
        HexCase{"897bd3", kLavender},
        HexCase{"##(897BD3);", kLavender},
        HexCase{"\u00A0897BD3\u3000", kLavender},  // Unicode white space trims too
        HexCase{"FFF", kBlack},
        HexCase{"#FFF", kBlack},
        HexCase{"89ABCDEF", kBlack},
        HexCase{"#89ABCDEF", kBlack},
        HexCase{"", kBlack},
        HexCase{"#", kBlack},
        HexCase{"GHIJKL", kBlack},                         // six characters, nothing read
        HexCase{"12345G", {0x01, 0x23, 0x45}},             // five digits read
        HexCase{"0x1234", {0, 0x12, 0x34}},
        HexCase{"0X1234", {0, 0x12, 0x34}},
        HexCase{"0xZZZZ", kBlack},
        HexCase{"8 97BD", {0, 0, 0x08}},                   // inner blank stays, scanning stops there
        HexCase{"897 BD3", kBlack},                        // seven characters
        HexCase{"897BD3\u0301", kLavender},                // the mark joins the 3: six characters
        HexCase{"89e\u0301BD3", {0, 0x08, 0x9E}},          // six characters, reading stops at the mark
        HexCase{"\uFF41\uFF42\uFF43\uFF44\uFF45\uFF46", kBlack},  // full-width letters are no hex digits
        HexCase{"\xFF" "897BD3", kLavender},               // a broken byte is trimmed like punctuation
        HexCase{"\U0001F1E9\U0001F1EA897BD3", kLavender},  // a flag is not alphanumeric
        HexCase{"FFFFFFFFFFFFFFFFFFFF", kBlack}));        // overflowing run, wrong length

// Each row pairs the accessor's name for SCOPED_TRACE with a pointer to the accessor and its
// expected RGB values.
struct PaletteRow {
    const char* member;
    const OrbColor& (*read)();
    Rgb rgb;
};

TEST(OrbColors, ThirteenOpaquePaletteColours) {
    const PaletteRow rows[] = {
        {"idleButtonColor", OrbColors::idleButtonColor, {137, 123, 211}},
        {"hoverButtonColor", OrbColors::hoverButtonColor, {114, 96, 212}},
        {"toolTipBackgroundColor", OrbColors::toolTipBackgroundColor, {8, 11, 13}},
        {"panelBackgroundColor", OrbColors::panelBackgroundColor, {137, 123, 211}},
        {"state7PanelColor", OrbColors::state7PanelColor, {202, 197, 241}},
        {"state7TextColor", OrbColors::state7TextColor, {19, 25, 25}},
        {"state10HeaderColor", OrbColors::state10HeaderColor, {86, 63, 212}},
        {"state10PrimaryTextColor", OrbColors::state10PrimaryTextColor, {19, 25, 30}},
        {"state10SecondaryTextColor", OrbColors::state10SecondaryTextColor, {109, 126, 140}},
        {"state10DividerColor", OrbColors::state10DividerColor, {198, 212, 222}},
        {"gradientTop", OrbColors::gradientTop, {92, 72, 210}},
        {"gradientCenter", OrbColors::gradientCenter, {62, 61, 152}},
        {"gradientBottom", OrbColors::gradientBottom, {28, 48, 94}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        const OrbColor& color = row.read();
        const Rgb rgb = rgbOf(color);
        EXPECT_EQ(rgb.red, row.rgb.red);
        EXPECT_EQ(rgb.green, row.rgb.green);
        EXPECT_EQ(rgb.blue, row.rgb.blue);
        EXPECT_EQ(color.alpha, 1.0);
        // A second call must return the same address as the first.
        EXPECT_EQ(&row.read(), &color);  // shared, not remade
    }
    // Idle and panel colours hold equal values but are distinct objects.
    EXPECT_NE(&OrbColors::idleButtonColor(), &OrbColors::panelBackgroundColor());
    EXPECT_EQ(OrbColors::idleButtonColor(), OrbColors::panelBackgroundColor());
}

// Eight threads make the first calls to gradientBottom at the same moment, each writing only its
// own slots. All must see one address and the value of "1C305E", which is 28, 48 and 94 as in the
// table above.
TEST(OrbColors, FirstReadsRacingFromManyThreadsSeeOneColour) {
    std::vector<std::thread> threads;
    std::vector<const OrbColor*> seen(8);
    std::vector<OrbColor> values(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            seen[i] = &OrbColors::gradientBottom();
            values[i] = *seen[i];
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(values[i], OrbColor::fromHex("1C305E"));
    }
}

}  // namespace
}  // namespace orb

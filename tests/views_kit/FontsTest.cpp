/*
 * Checks the font lookup helpers. namedFont finds a face only by its exact PostScript name,
 * namedFontOr falls back only when that lookup fails, and systemFont honours the pixel size and
 * weight. The first test expects the three Lato faces to be installed.
 */
#include <gtest/gtest.h>

#include <QFontInfo>

#include "views/kit/Fonts.h"
#include "KitTestSupport.h"

namespace orb::kit {
namespace {

class FontsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::app(); }
};

TEST_F(FontsTest, FindsNamedFacesByExactPostScriptName) {
    for (const char* name : {"Lato-Black", "Lato-Regular", "Lato-Bold"}) {
        SCOPED_TRACE(name);
        const auto font = namedFont(name, 14);
        ASSERT_TRUE(font.has_value());
        EXPECT_EQ(resolvedPostScriptName(*font), name);
        EXPECT_EQ(font->pixelSize(), 14);
        EXPECT_EQ(QFontInfo(*font).family(), "Lato");
    }
}

TEST_F(FontsTest, NamesThatAreNotExactFindNothing) {
    // Near misses must all fail: the bare family, a longer name, wrong case with a trailing space,
    // a space for the hyphen, an unknown face, and the empty name.
    for (const char* name : {"Lato", "Lato-Blackest", "lato-black ", "Lato Black", "NoSuchFont-Bold", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(namedFont(name, 14).has_value());
    }
}

TEST_F(FontsTest, FallbackOnlyWhenTheNameIsMissing) {
    const QFont fallback = systemFont(16, QFont::ExtraBold);
    EXPECT_EQ(resolvedPostScriptName(namedFontOr("Lato-Black", 14, fallback)), "Lato-Black");
    const QFont missing = namedFontOr("Missing-Black", 14, fallback);
    // A missing name returns the fallback exactly as given, keeping its size of 16 rather than the
    // 14 asked for.
    EXPECT_EQ(missing, fallback);
    EXPECT_EQ(missing.pixelSize(), 16);
}

TEST_F(FontsTest, SystemFontAtPixelSizeAndWeight) {
    const QFont f = systemFont(12, QFont::Bold);
    EXPECT_EQ(f.pixelSize(), 12);
    EXPECT_EQ(f.weight(), QFont::Bold);
    EXPECT_EQ(QFontInfo(f).pixelSize(), 12);
    // Only at least DemiBold is required, because the platform may supply a synthetic bold face.
    EXPECT_GE(QFontInfo(f).weight(), QFont::DemiBold);  // a bold face or a synthetic one
}

}  // namespace
}  // namespace orb::kit

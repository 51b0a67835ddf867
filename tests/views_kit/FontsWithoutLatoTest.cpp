#include <gtest/gtest.h>

#include <QFontInfo>

#include "views/kit/Fonts.h"
#include "FontconfigWithoutLato.h"
#include "KitTestSupport.h"

namespace orb::kit {
namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new test::FontconfigWithoutLato([] { test::app(); }));

TEST(FontsWithoutLato, NamedFacesAreMissingAndTheFallbackIsUsed) {
    for (const char* name : {"Lato-Black", "Lato-Regular", "Lato-Bold"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(namedFont(name, 14).has_value());
    }
    // The panel title's fallback: the system font at 16, heavy.
    const QFont title = namedFontOr("Lato-Black", 14, systemFont(16, QFont::ExtraBold));
    EXPECT_EQ(title.pixelSize(), 16);
    EXPECT_EQ(title.weight(), QFont::ExtraBold);
    EXPECT_NE(QFontInfo(title).family(), "Lato");
    EXPECT_FALSE(resolvedPostScriptName(title).startsWith("Lato"));
    // The sans-serif face a user without Lato gets, not the first face at hand.
    EXPECT_EQ(QFontInfo(title).family(), "DejaVu Sans");
    EXPECT_TRUE(resolvedPostScriptName(title).startsWith("DejaVuSans")) << resolvedPostScriptName(title).toStdString();
}

TEST(FontsWithoutLato, TheOtherFacesAreStillFound) {
    EXPECT_TRUE(namedFont("DejaVuSans-Bold", 12).has_value());
}

}  // namespace
}  // namespace orb::kit

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QTemporaryDir>
#include <cstdlib>

#include "views/kit/Fonts.h"
#include "KitTestSupport.h"

namespace orb::kit {
namespace {

// A fontconfig setup that knows only the DejaVu faces, installed before the
// application (and so fontconfig) starts: Lato is not there.
class WithoutLato : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString conf = dir_.filePath("fonts.conf");
        QFile file(conf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                           "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                           "<cachedir>%1</cachedir></fontconfig>\n")
                       .arg(dir_.filePath("cache"))
                       .toUtf8());
        file.close();
        setenv("FONTCONFIG_FILE", conf.toLocal8Bit().constData(), 1);
        test::app();
    }

private:
    QTemporaryDir dir_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WithoutLato);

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
}

TEST(FontsWithoutLato, TheOtherFacesAreStillFound) {
    EXPECT_TRUE(namedFont("DejaVuSans-Bold", 12).has_value());
}

}  // namespace
}  // namespace orb::kit

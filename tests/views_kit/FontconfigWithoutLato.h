#pragma once
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>

namespace orb::kit::test {

// A fontconfig setup that knows only the DejaVu faces, installed before the
// application (and so fontconfig) starts: no Lato face is available. It keeps
// the system's matching rules, so that the system font falls back to the
// sans-serif face a user without Lato gets, not to whatever face sorts first.
// Register it with ::testing::AddGlobalTestEnvironment; `makeApplication`
// creates the test's application once the setup is in place.
class FontconfigWithoutLato : public ::testing::Environment {
public:
    explicit FontconfigWithoutLato(std::function<void()> makeApplication)
        : makeApplication_(std::move(makeApplication)) {}

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString conf = dir_.filePath("fonts.conf");
        QFile file(conf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                           "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                           "<cachedir>%1</cachedir>"
                           "<include ignore_missing=\"yes\">/etc/fonts/conf.d</include></fontconfig>\n")
                       .arg(dir_.filePath("cache"))
                       .toUtf8());
        file.close();
        setenv("FONTCONFIG_FILE", conf.toLocal8Bit().constData(), 1);
        if (makeApplication_) makeApplication_();
    }

private:
    std::function<void()> makeApplication_;
    QTemporaryDir dir_;
};

}  // namespace orb::kit::test

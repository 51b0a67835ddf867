#pragma once
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QString>

namespace orb::kit::test {

// One application for the whole test binary, made on first use.
inline QApplication& app() {
    static int argc = 1;
    static char name[] = "kit-test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// Drawings that a person checks by eye land in the build tree.
inline QString renderPath(const QString& name) {
    QDir dir(QDir::current().filePath("kit-renders"));
    dir.mkpath(".");
    return dir.filePath(name);
}

// How many pixels have any ink.
inline int inkedPixels(const QImage& image) {
    int n = 0;
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 0;
    return n;
}

}  // namespace orb::kit::test

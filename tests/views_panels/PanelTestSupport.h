#pragma once
// Helpers for the panel and root view tests and their renders: attendees,
// pictures on disk and from a local HTTP server, and waiting for the loader.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

#include "model/OrbViewModel.h"
#include "views_kit/LocalHttpServer.h"

namespace orb::paneltest {

inline const std::vector<std::string>& sampleNames() {
    static const std::vector<std::string> names = {
        "Ada Lovelace", "Alan Turing",   "Grace Hopper",     "Edsger Dijkstra", "Barbara Liskov",
        "Donald Knuth", "Frances Allen", "Ken Thompson",     "Radia Perlman",   "John Backus",
        "Niklaus Wirth", "Leslie Lamport", "Tony Hoare",     "Margaret Hamilton", "Dennis Ritchie",
        "Hedy Lamarr",  "Claude Shannon", "Katherine Johnson", "Linus Torvalds", "Guido Rossum"};
    return names;
}

// `n` attendees with names (and initials); pictures from `url(i)` when given.
inline std::vector<OrbAttendee> attendees(std::size_t n, const std::function<std::string(std::size_t)>& url = {}) {
    std::vector<OrbAttendee> out;
    for (std::size_t i = 0; i < n; ++i) {
        OrbAttendee a;
        a.name = sampleNames()[i % sampleNames().size()];
        if (url) a.profileImageURL = url(i);
        out.push_back(a);
    }
    return out;
}

// A picture of three vertical bands (red, green, blue, left to right), or one
// colour: a crop that keeps the centre shows green at the middle.
inline QImage bandsImage(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    QPainter p(&image);
    const int third = size.width() / 3;
    p.fillRect(QRect(0, 0, third, size.height()), QColor(255, 0, 0));
    p.fillRect(QRect(third, 0, size.width() - 2 * third, size.height()), QColor(0, 160, 0));
    p.fillRect(QRect(size.width() - third, 0, third, size.height()), QColor(0, 0, 255));
    return image;
}

inline QImage solidImage(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

inline QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Pictures over HTTP: the kit's test server ("/slow" answers once released).
using ImageServer = kit::test::LocalHttpServer;

inline std::string urlOf(ImageServer& server, const std::string& path) {
    return server.url(path).toString().toStdString();
}

inline ImageServer::Answer pngAnswer(const QImage& image) { return {200, png(image).toStdString()}; }

// Runs the event loop until `done` holds (network and decoding are real; no
// timer of the views is waited for). False after `timeoutMs`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace orb::paneltest

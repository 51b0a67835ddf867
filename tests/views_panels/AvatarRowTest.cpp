#include <gtest/gtest.h>

#include <QRawFont>

#include <QCoreApplication>
#include <cmath>
#include <QPainter>

#include "model/OrbColor.h"
#include "views/OrbShellView.h"
#include "views/AvatarRowView.h"
#include "views/kit/FrameClock.h"
#include "views_basic/ViewTestSupport.h"
#include "views_panels/PanelTestSupport.h"

namespace orb {
namespace {

using namespace paneltest;
using viewtest::near;
using viewtest::pixel;

const QColor kInitialsGrey = QColor::fromRgbF(0.85f, 0.85f, 0.87f);
const QColor kInitialsText = QColor::fromRgbF(0.4f, 0.4f, 0.45f);

// A row in a host window, its frame at (10, 10).
class AvatarRowTest : public ::testing::Test {
protected:
    AvatarRowTest() : host(QSize(260, 60)) {
        row = host.place(new AvatarRowView);
        row->placeFrame(QPointF(10, 10));
    }
    void show(const std::vector<OrbAttendee>& list) {
        row->setAttendees(list);
        host.show();
    }
    // The window as drawn, and a point of the row's frame in it.
    QImage image() { return viewtest::render(*host.window()); }
    static QPointF at(double x, double y) { return QPointF(10 + x, 10 + y); }
    // Waits for the picture at `position` to leave the empty phase.
    bool loaded(int position) {
        return waitUntil([&] { return row->picturePhase(position) != kit::ImagePhase::empty; });
    }

    kit::ManualFrameClock clock;
    kit::FrameClock::Use use{clock};
    viewtest::Host host;
    AvatarRowView* row;
};

struct CountCase {
    std::size_t attendees;
    int avatars;
    int badge;  // 0: none
    double width;
};

class AvatarRowCounts : public AvatarRowTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(AvatarRowCounts, ShowAtMostEightAndABadgeForTheRest) {
    const CountCase& c = GetParam();
    show(attendees(c.attendees));
    EXPECT_EQ(AvatarRowView::totalWidth(c.attendees), c.width);
    EXPECT_EQ(row->frame(), QRectF(10, 10, c.width, 32));
    EXPECT_EQ(row->visibleAvatarCount(), c.avatars);
    EXPECT_EQ(row->overflowCount(), c.badge);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(row->avatarAt(i) != nullptr, i < c.avatars) << i;

    auto* badge = row->findChild<QWidget*>("AttendeeOverflowBadge");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->isVisible(), c.badge > 0);
    if (c.badge > 0) {
        EXPECT_EQ(badge->accessibleName(), QString("+%1").arg(c.badge));
        // The badge closes the row: its square ends at the row's right end.
        const QImage img = image();
        EXPECT_TRUE(near(pixel(img, at(c.width - 3, 16)), Qt::white)) << viewtest::describe(pixel(img, at(c.width - 3, 16)));
    }
    // Nothing is drawn beyond the row's width plus the ring's outer half.
    const QImage img = image();
    EXPECT_EQ(pixel(img, at(c.width + 1.5, 16)).alpha(), 0);
    if (c.avatars > 0) {
        EXPECT_GT(pixel(img, at(c.width - 0.5, 16)).alpha(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, AvatarRowCounts,
                         ::testing::Values(CountCase{0, 0, 0, 0}, CountCase{1, 1, 0, 32}, CountCase{8, 8, 0, 200},
                                           CountCase{9, 8, 1, 224}, CountCase{20, 8, 12, 224}));

TEST_F(AvatarRowTest, InitialsDiscIsGreyWithAWhiteRingHalfOutsideTheSquare) {
    show(attendees(1));
    const QImage img = image();
    // Inside the disc, away from the letters: the light grey.
    EXPECT_TRUE(near(pixel(img, at(4, 16)), kInitialsGrey)) << viewtest::describe(pixel(img, at(4, 16)));
    // The ring covers radius 15 to 17 about the centre (16, 16).
    EXPECT_TRUE(near(pixel(img, at(16, 0.5)), Qt::white)) << viewtest::describe(pixel(img, at(16, 0.5)));
    EXPECT_TRUE(near(pixel(img, at(16, -0.5)), Qt::white, 16)) << viewtest::describe(pixel(img, at(16, -0.5)));
    EXPECT_TRUE(near(pixel(img, at(0.5, 16)), Qt::white));
    EXPECT_EQ(pixel(img, at(16, -1.5)).alpha(), 0);
    // The initials are drawn in the slate text colour near the centre.
    int ink = 0;
    for (int y = 8; y < 24; ++y)
        for (int x = 6; x < 26; ++x) ink += near(pixel(img, at(x, y)), kInitialsText, 12);
    EXPECT_GT(ink, 10);
}

TEST_F(AvatarRowTest, RenderedAtTwiceThePixelsTheRingStaysSharp) {
    show(attendees(1));
    QImage img(host.window()->size() * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        host.window()->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    // Half-point pixels either side of the ring's inner edge (radius 15 about (16, 16)).
    auto half = [&](double x, double y) { return img.pixelColor(int((10 + x) * 2), int((10 + y) * 2)); };
    EXPECT_TRUE(near(half(16, 0.5), Qt::white)) << viewtest::describe(half(16, 0.5));
    EXPECT_TRUE(near(half(16, 1.0), kInitialsGrey)) << viewtest::describe(half(16, 1.0));
    // Drawn at the finer pixels, not a one-point drawing enlarged: along the
    // ring's curve and the letters, many 2 x 2 blocks are not of one colour.
    int detailed = 0;
    for (int y = 18; y < 18 + 68; y += 2)
        for (int x = 18; x < 18 + 68; x += 2) {
            const QColor a = img.pixelColor(x, y);
            for (const QColor& b : {img.pixelColor(x + 1, y), img.pixelColor(x, y + 1), img.pixelColor(x + 1, y + 1)})
                if (!near(a, b, 8)) {
                    ++detailed;
                    break;
                }
        }
    EXPECT_GT(detailed, 40);
}

TEST_F(AvatarRowTest, InitialsAreDrawnAtFourTenthsOfTheAvatarWithTheFractionKept) {
    OrbAttendee hh;
    hh.name = "Hal Hill";
    ASSERT_EQ(hh.initials(), "HH");
    show({hh});
    EXPECT_EQ(AvatarRowView::initialsFont().weight(), QFont::DemiBold);
    EXPECT_DOUBLE_EQ(AvatarRowView::initialsPixelSize(AvatarRowView::avatarSize), 12.8);
    // The height of the letter H of the initials face at 12.8 pixels, from its outline.
    QRawFont raw = QRawFont::fromFont(AvatarRowView::initialsFont());
    raw.setPixelSize(12.8);
    const auto glyphs = raw.glyphIndexesForString("H");
    ASSERT_EQ(glyphs.size(), 1);
    const double capHeight = raw.pathForGlyph(glyphs[0]).boundingRect().height();
    ASSERT_GT(capHeight, 5);
    // Drawn at 24 pixels a point, rows of at least half ink span that height
    // (at 13 pixels it would be 1.6 % more: 3 to 4 rows here).
    const double ratio = 24;
    const QImage img = viewtest::render(*row->avatarAt(0), ratio);
    const int midInk = (qRed(kInitialsText.rgb()) + qRed(kInitialsGrey.rgb())) / 2;
    int first = -1, last = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            if (qAlpha(c) == 255 && qRed(c) < midInk) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    ASSERT_GE(first, 0);
    EXPECT_NEAR(last - first + 1, capHeight * ratio, 1.5);
}

TEST_F(AvatarRowTest, EmptyInitialsGiveAPlainDiscAndAQuestionMarkIsDrawn) {
    std::vector<OrbAttendee> list(2);
    list[0].name = " ";  // no word: empty initials
    // list[1] has neither name nor email: "?"
    ASSERT_EQ(list[0].initials(), "");
    ASSERT_EQ(list[1].initials(), "?");
    show(list);
    const QImage img = image();
    // Ink other than the grey, well inside each disc (the first one is in front;
    // the second shows from the first one's ring at 33 on).
    auto inkIn = [&](double left, double right) {
        int ink = 0;
        for (int y = 8; y < 24; ++y)
            for (double x = left; x < right; ++x) ink += !near(pixel(img, at(x, y)), kInitialsGrey, 6);
        return ink;
    };
    EXPECT_EQ(inkIn(6, 26), 0);
    EXPECT_GT(inkIn(34, 48), 5);
}

TEST_F(AvatarRowTest, TheLeftAvatarCoversItsRightNeighbourAndTheBadgeLiesBehindTheEighth) {
    // Solid pictures, one colour per position, so the overlap shows who is in front.
    QTemporaryDir dir;
    const QColor colours[9] = {QColor(200, 0, 0),   QColor(0, 150, 0),   QColor(0, 0, 200),
                               QColor(200, 200, 0), QColor(0, 200, 200), QColor(200, 0, 200),
                               QColor(100, 50, 0),  QColor(0, 50, 100),  QColor(90, 90, 90)};
    auto list = attendees(9, [&](std::size_t i) {
        const QString path = dir.filePath(QString("c%1.png").arg(i));
        solidImage(QSize(32, 32), colours[i]).save(path);
        return QUrl::fromLocalFile(path).toString().toStdString();
    });
    show(list);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(loaded(i));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(row->picturePhase(i), kit::ImagePhase::success) << i;
    QCoreApplication::processEvents();
    const QImage img = image();
    for (int i = 0; i < 7; ++i) {
        // Avatar i spans 24i..24i+32; in the 8-point overlap its disc is in front.
        const double x = 24 * i + 28;
        EXPECT_TRUE(near(pixel(img, at(x, 16)), colours[i], 3))
            << "overlap " << i << ": " << viewtest::describe(pixel(img, at(x, 16)));
        // Beyond the overlap, the right one shows.
        EXPECT_TRUE(near(pixel(img, at(24 * i + 40, 16)), colours[i + 1], 3)) << i;
    }
    // The badge (192..224) lies behind the eighth avatar (168..200).
    EXPECT_TRUE(near(pixel(img, at(196, 16)), colours[7], 3)) << viewtest::describe(pixel(img, at(196, 16)));
    EXPECT_TRUE(near(pixel(img, at(221, 16)), Qt::white));
}

TEST_F(AvatarRowTest, AvatarsAreIdentifiedByPosition) {
    show(attendees(3));
    QWidget* first = row->avatarAt(0);
    QWidget* third = row->avatarAt(2);
    auto other = attendees(4);
    std::reverse(other.begin(), other.end());
    row->setAttendees(other);
    EXPECT_EQ(row->avatarAt(0), first);
    EXPECT_EQ(row->avatarAt(2), third);
    ASSERT_NE(row->avatarAt(3), nullptr);
    row->setAttendees(attendees(1));
    EXPECT_EQ(row->avatarAt(0), first);
    EXPECT_EQ(row->avatarAt(1), nullptr);
    EXPECT_EQ(row->frame().width(), 32);
}

// Pictures over HTTP from a server in the test.
class AvatarPictureTest : public AvatarRowTest {
protected:
    ImageServer server;
};

TEST_F(AvatarPictureTest, APictureReplacesTheInitialsWhenItArrives) {
    server.set("/slow", pngAnswer(solidImage(QSize(64, 64), QColor(220, 30, 30))));
    show(attendees(1, [&](std::size_t) { return urlOf(server, "/slow"); }));
    ASSERT_TRUE(waitUntil([&] { return server.hits("/slow") == 1; }));
    QCoreApplication::processEvents();
    // While it loads: the initials disc.
    EXPECT_EQ(row->picturePhase(0), kit::ImagePhase::empty);
    EXPECT_TRUE(near(pixel(image(), at(4, 16)), kInitialsGrey));

    server.release();
    ASSERT_TRUE(loaded(0));
    EXPECT_EQ(row->picturePhase(0), kit::ImagePhase::success);
    QCoreApplication::processEvents();
    const QImage img = image();
    EXPECT_TRUE(near(pixel(img, at(4, 16)), QColor(220, 30, 30), 3)) << viewtest::describe(pixel(img, at(4, 16)));
    EXPECT_TRUE(near(pixel(img, at(16, 16)), QColor(220, 30, 30), 3));
    // Clipped to the circle: the square's corner stays empty; the ring is over the picture.
    EXPECT_EQ(pixel(img, at(1, 1)).alpha(), 0);
    EXPECT_TRUE(near(pixel(img, at(16, 0.5)), Qt::white));
}

TEST_F(AvatarPictureTest, AFailedPictureLooksLikeAnAttendeeWithoutOne) {
    server.set("/garbage.png", {200, "this is not an image"});
    auto list = attendees(3, [&](std::size_t i) -> std::string {
        if (i == 0) return urlOf(server, "/missing.png");
        if (i == 1) return urlOf(server, "/garbage.png");
        return "";
    });
    list[2].profileImageURL.reset();
    // The same name everywhere, so all three discs carry the same initials.
    for (auto& a : list) a.name = "Ada Lovelace";
    show(list);
    ASSERT_TRUE(loaded(0));
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(row->picturePhase(0), kit::ImagePhase::failure);
    EXPECT_EQ(row->picturePhase(1), kit::ImagePhase::failure);
    EXPECT_EQ(row->picturePhase(2), std::nullopt);
    QCoreApplication::processEvents();
    const QImage img = image();
    // The parts that no neighbour covers (x 8..24 of each disc) are drawn alike.
    for (int y = 2; y < 30; ++y)
        for (int x = 17; x < 24; ++x) {
            const QColor failed = pixel(img, at(x, y));
            EXPECT_TRUE(near(failed, pixel(img, at(24 + x, y)), 1)) << x << "," << y;
            EXPECT_TRUE(near(failed, pixel(img, at(48 + x, y)), 1)) << x << "," << y;
        }
    // Nothing is retried.
    EXPECT_EQ(server.hits("/missing.png"), 1);
    EXPECT_EQ(server.hits("/garbage.png"), 1);
}

TEST_F(AvatarPictureTest, ANonSquarePictureCoversTheCircleCutEquallyOnBothSides) {
    // Three bands: red on the left third, green, blue on the right third.
    // Covering the 32-point square keeps its middle half: red on 0..5, green
    // on 5..27, blue on 27..32. However large it comes, the avatar holds it
    // only at the size that covers its square in pixels.
    const double dpr = row->devicePixelRatioF();
    const QSize held(int(std::ceil(64 * dpr)), int(std::ceil(32 * dpr)));
    for (const QSize sent : {QSize(64, 32), QSize(4800, 2400)}) {
        SCOPED_TRACE(sent.width());
        const std::string path = "/wide" + std::to_string(sent.width()) + ".png";
        server.set(path, pngAnswer(bandsImage(sent)));
        show(attendees(1, [&](std::size_t) { return urlOf(server, path); }));
        ASSERT_TRUE(loaded(0));
        EXPECT_EQ(row->pictureSize(0), sent.width() > held.width() ? held : sent);
        QCoreApplication::processEvents();
        const QImage img = image();
        EXPECT_TRUE(near(pixel(img, at(3, 16)), QColor(255, 0, 0), 4)) << viewtest::describe(pixel(img, at(3, 16)));
        EXPECT_TRUE(near(pixel(img, at(16, 16)), QColor(0, 160, 0), 4)) << viewtest::describe(pixel(img, at(16, 16)));
        EXPECT_TRUE(near(pixel(img, at(29, 16)), QColor(0, 0, 255), 4)) << viewtest::describe(pixel(img, at(29, 16)));
        EXPECT_TRUE(near(pixel(img, at(7, 16)), QColor(0, 160, 0), 4));
        EXPECT_TRUE(near(pixel(img, at(25, 16)), QColor(0, 160, 0), 4));
    }
}

TEST_F(AvatarPictureTest, TheShownPictureIsAlwaysTheOneAtTheCurrentAddress) {
    server.set("/a.png", pngAnswer(solidImage(QSize(32, 32), QColor(220, 30, 30))));
    server.set("/slow", pngAnswer(solidImage(QSize(32, 32), QColor(30, 30, 220))));
    show(attendees(1, [&](std::size_t) { return urlOf(server, "/a.png"); }));
    ASSERT_TRUE(loaded(0));
    QWidget* avatar = row->avatarAt(0);

    // The same address again: nothing is fetched again.
    row->setAttendees(attendees(1, [&](std::size_t) { return urlOf(server, "/a.png"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.hits("/a.png"), 1);
    EXPECT_EQ(row->picturePhase(0), kit::ImagePhase::success);

    // Another address at the same place: the same avatar, initials until it arrives.
    row->setAttendees(attendees(1, [&](std::size_t) { return urlOf(server, "/slow"); }));
    EXPECT_EQ(row->avatarAt(0), avatar);
    ASSERT_TRUE(waitUntil([&] { return server.hits("/slow") == 1; }));
    EXPECT_EQ(row->picturePhase(0), kit::ImagePhase::empty);
    EXPECT_TRUE(near(pixel(image(), at(4, 16)), kInitialsGrey));
    server.release();
    ASSERT_TRUE(loaded(0));
    QCoreApplication::processEvents();
    EXPECT_TRUE(near(pixel(image(), at(4, 16)), QColor(30, 30, 220), 3));

    // No address any more: the initials, at once.
    row->setAttendees(attendees(1));
    EXPECT_EQ(row->picturePhase(0), std::nullopt);
    EXPECT_TRUE(near(pixel(image(), at(4, 16)), kInitialsGrey));
}

TEST_F(AvatarPictureTest, LoadingStartsWhenTheAvatarIsFirstShown) {
    server.set("/late.png", pngAnswer(solidImage(QSize(32, 32), QColor(30, 200, 30))));
    row->setAttendees(attendees(1, [&](std::size_t) { return urlOf(server, "/late.png"); }));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(server.hits("/late.png"), 0);
    host.show();
    ASSERT_TRUE(loaded(0));
    EXPECT_EQ(server.hits("/late.png"), 1);
}

TEST_F(AvatarPictureTest, EachPictureLoadsIndependently) {
    server.set("/slow", pngAnswer(solidImage(QSize(32, 32), QColor(220, 30, 30))));
    server.set("/fast.png", pngAnswer(solidImage(QSize(32, 32), QColor(30, 30, 220))));
    show(attendees(2, [&](std::size_t i) { return urlOf(server, i == 0 ? "/slow" : "/fast.png"); }));
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(row->picturePhase(0), kit::ImagePhase::empty);
    EXPECT_EQ(row->picturePhase(1), kit::ImagePhase::success);
    server.release();
    ASSERT_TRUE(loaded(0));
}

}  // namespace
}  // namespace orb

/*
 * Tests PanelOrbView through a fixture that places one panel in a 376 x 128 host. The fixture
 * drives time with a ManualScheduler and a manual frame clock, and records every action and
 * tooltip callback the panel reports. Parameterised suites check the text column's geometry for
 * combinations of dismiss button, attendees and subtitle. They also check how title and subtitle
 * lines break, truncate and space out, by finding inked pixel rows in renders at device ratios 1
 * and 2. The remaining tests cover fonts, style colours, the countdown subtitle, which widgets a
 * countdown tick repaints, and how clicks and hovers are routed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <cmath>

#include "model/OrbColor.h"
#include "views/OrbShellView.h"
#include "support/ManualScheduler.h"
#include "views/AvatarRowView.h"
#include "views/DismissButton.h"
#include "views/ExpandedOrbView.h"
#include "views/PanelOrbView.h"
#include "views/PanelText.h"
#include "views/kit/Drawing.h"
#include "views/kit/Fonts.h"
#include "views/kit/FrameClock.h"
#include "views/kit/ImageLoader.h"
#include "views_basic/ViewTestSupport.h"
#include "views_panels/PanelTestSupport.h"

namespace orb {
namespace {

using namespace paneltest;
using viewtest::near;
using viewtest::pixel;

SplitButtonsModel splitButtons() {
    SplitButtonsModel s;
    s.topIcon = OrbIcon::system("stop.fill");
    s.topTooltipText = "End meeting";
    s.bottomIcon = OrbIcon::system("pause.fill");
    s.bottomTooltipText = "Pause";
    return s;
}

class PanelOrbViewTest : public ::testing::Test {
protected:
    // The geometry expectations throughout depend on this fixed 376 x 128 host size.
    PanelOrbViewTest() : host(QSize(376, 128)) {}
    // Clears work the panel queued on the shared scheduler, so nothing fires once the fixture's
    // members are destroyed.
    ~PanelOrbViewTest() override { scheduler->discardPending(); }

    // An attendeeCount of 0 leaves attendees unset instead of assigning an empty list. The
    // callbacks capture this fixture and append to actions, shown and hidden, which the tests then
    // inspect.
    PanelOrbView::Fields fields(bool dismiss = true, std::size_t attendeeCount = 0) {
        PanelOrbView::Fields f;
        f.panelContent.title = "Weekly product sync";
        f.panelContent.subtitle = "Zoom · Starting now";
        if (attendeeCount) f.panelContent.attendees = attendees(attendeeCount);
        f.primaryIcon = OrbIcon::system("bolt.fill");
        f.splitButtons = splitButtons();
        f.showsDismissButton = dismiss;
        f.panelStyle = PanelStyle::light;
        f.state = OrbState::panelDetectedMatchedEngagement;
        f.onAction = [this](OrbAction a) { actions.push_back(a); };
        f.onShowTooltip = [this](const std::string& text, Rect frame) { shown.push_back({text, frame}); };
        f.onHideTooltip = [this] { ++hidden; };
        return f;
    }
    // Must run before child(), which dereferences panel.
    PanelOrbView* make(PanelOrbView::Fields f) {
        panel = host.place(new PanelOrbView(scheduler, std::move(f)));
        host.show();
        return panel;
    }
    template <class T = QWidget>
    T* child(const char* identifier) const {
        return panel->findChild<T*>(identifier);
    }
    // Processing events after advancing lets repaints and relayouts triggered by scheduler
    // callbacks finish before the assertions.
    void tick(double seconds) {
        scheduler->advance(seconds);
        QCoreApplication::processEvents();
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    kit::ManualFrameClock clock;
    // Members are initialised in declaration order, so clock exists before use takes it, and use
    // is destroyed first.
    kit::FrameClock::Use use{clock};
    viewtest::Host host;
    PanelOrbView* panel = nullptr;
    std::vector<OrbAction> actions;
    std::vector<std::pair<std::string, Rect>> shown;
    int hidden = 0;
};

struct GeometryCase {
    bool dismiss;
    std::size_t attendees;
    bool subtitle;
};

class PanelGeometry : public PanelOrbViewTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(PanelGeometry, TextColumnDismissButtonAndOrbStandWhereTheLayoutPutsThem) {
    const GeometryCase& c = GetParam();
    auto f = fields(c.dismiss, c.attendees);
    if (!c.subtitle) f.panelContent.subtitle.reset();
    make(f);
    EXPECT_EQ(panel->size(), QSize(376, 128));

    // The dismiss button: 12 points from the left edge, its 26-point square centred vertically.
    auto* dismiss = child<DismissButton>("DismissButton");
    EXPECT_EQ(dismiss != nullptr, c.dismiss);
    if (dismiss) {
        // 51 is (128 − 26) / 2, which centres the 26-point button vertically.
        EXPECT_EQ(dismiss->geometry(), QRect(12, 51, 26, 26));
    }

    // The orb at the right end, 64 x 128.
    auto* orb = panel->findChild<ExpandedOrbView*>();
    ASSERT_NE(orb, nullptr);
    // 312 is 376 − 64, so the orb is flush with the right edge.
    EXPECT_EQ(orb->geometry(), QRect(312, 0, 64, 128));

    const auto& l = panel->textLayout();
    // 54 is 16 past the dismiss button's right edge (12 + 26 = 38).
    const double inset = c.dismiss ? 54 : 32;
    // The title-to-subtitle gap tightens from 10 to 8 when an avatar row follows.
    const double spacing = c.attendees ? 8 : 10;
    EXPECT_EQ(l.title.left(), inset);
    // Keeps 16 points clear of the orb's left edge at 312.
    EXPECT_LE(l.title.right(), 312 - 16);
    // height accumulates the stacked column. For example, a one-line title and a subtitle without
    // attendees give 16.8 + 10 + 14.4 = 41.2, so the title's top must be (128 − 41.2) / 2 = 43.4.
    double height = l.title.height();
    double bottom = l.title.bottom();
    ASSERT_EQ(l.subtitle.has_value(), c.subtitle);
    if (l.subtitle) {
        EXPECT_EQ(l.subtitle->left(), inset);
        EXPECT_DOUBLE_EQ(l.subtitle->top() - l.title.bottom(), spacing);
        height += spacing + l.subtitle->height();
        bottom = l.subtitle->bottom();
    }
    ASSERT_EQ(l.avatarRow.has_value(), c.attendees > 0);
    EXPECT_EQ(child("AttendeeContainer") != nullptr && child("AttendeeContainer")->isVisible(), c.attendees > 0);
    if (l.avatarRow) {
        // The row with its 4 points of space above is the container; the row
        // itself stands 12 points below the element above it.
        EXPECT_DOUBLE_EQ(l.attendeeContainer->top() - bottom, 8);
        EXPECT_DOUBLE_EQ(l.avatarRow->top() - bottom, 12);
        EXPECT_EQ(l.avatarRow->left(), inset);
        EXPECT_EQ(l.avatarRow->size(), QSizeF(AvatarRowView::totalWidth(c.attendees), 32));
        // 8 is the gap down to the container, and 36 is the container's height: the 32-point row
        // plus its 4 points above.
        height += 8 + 36;
        auto* row = panel->findChild<AvatarRowView*>();
        ASSERT_NE(row, nullptr);
        // Compares where the row widget actually lands in panel coordinates with the layout's
        // frame, to within half a point.
        const QRectF rowInPanel(QPointF(row->mapTo(panel, QPoint(1, 1))), QSizeF(row->frame().size()));
        EXPECT_NEAR(rowInPanel.left(), l.avatarRow->left(), 0.5);
        EXPECT_NEAR(rowInPanel.top(), l.avatarRow->top(), 0.5);
    }
    // The text block is centred vertically.
    EXPECT_DOUBLE_EQ(l.title.top(), (128 - height) / 2);
    // The title's widget covers its frame.
    auto* title = child("PanelTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(QRectF(title->geometry()).contains(l.title));
    EXPECT_EQ(title->accessibleName(), "Weekly product sync");
}

// Six cases cover each flag on and off, with attendee counts of 0, 2, 3 and 9.
INSTANTIATE_TEST_SUITE_P(Cases, PanelGeometry,
                         ::testing::Values(GeometryCase{true, 0, true}, GeometryCase{false, 0, true},
                                           GeometryCase{true, 3, true}, GeometryCase{false, 9, true},
                                           GeometryCase{true, 0, false}, GeometryCase{false, 2, false}));

TEST_F(PanelOrbViewTest, ATitleBeyondTwoLinesIsCutWithAnEllipsisAndTheSubtitleWraps) {
    auto f = fields(true);
    f.panelContent.title = "Quarterly planning review with the whole product, design and engineering leadership group";
    f.panelContent.subtitle = "A subtitle that is long enough to need more than one line at this width, and then a third one, "
        "and even a fourth line after that";
    make(f);
    auto* title = child<PanelText>("PanelTitle");
    auto* subtitle = child<PanelText>("PanelSubtitle");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(subtitle, nullptr);
    // The title stops at two lines, and the second line ends with U+2026, the horizontal ellipsis.
    EXPECT_EQ(title->layout().lines, 2);
    EXPECT_TRUE(title->layout().truncated);
    ASSERT_EQ(title->layout().lineTexts.size(), 2);
    EXPECT_TRUE(title->layout().lineTexts[1].endsWith(QChar(0x2026))) << title->layout().lineTexts[1].toStdString();
    EXPECT_LE(panel->textLayout().title.width(), panel->textMaxWidth());
    EXPECT_GE(subtitle->layout().lines, 3);
    EXPECT_FALSE(subtitle->layout().truncated);

    // A short title: one line, nothing cut.
    f.panelContent.title = "Sync";
    // setFields reuses the existing PanelText widgets, so the title pointer taken above is still
    // valid.
    panel->setFields(f);
    EXPECT_EQ(title->layout().lines, 1);
    EXPECT_FALSE(title->layout().truncated);
}

// These are the named sizes; the Lato-free test expects the panel's fallbacks to be 2 points
// larger.
TEST_F(PanelOrbViewTest, TitleAndSubtitleFontsAreTheNamedLatoFaces) {
    const QFont title = PanelOrbView::primaryFont();
    const QFont subtitle = PanelOrbView::secondaryFont();
    EXPECT_EQ(kit::resolvedPostScriptName(title), "Lato-Black");
    EXPECT_EQ(title.pixelSize(), 14);
    EXPECT_EQ(kit::resolvedPostScriptName(subtitle), "Lato-Regular");
    EXPECT_EQ(subtitle.pixelSize(), 12);
    make(fields());
    EXPECT_EQ(panel->titleStyle().tracking, -0.15);
    EXPECT_EQ(panel->titleStyle().lineSpacing, 2);
    EXPECT_EQ(panel->titleStyle().lineLimit, 2);
    // A limit of 0 on the subtitle goes with the unlimited wrapping checked in the previous test.
    EXPECT_EQ(panel->subtitleStyle().lineLimit, 0);
    EXPECT_EQ(panel->subtitleStyle().tracking, 0);
}

// Title and subtitle are shown verbatim: each line feed (or CR LF) starts a
// line, an empty line keeps its full height, and the title's two-line limit
// counts them. Lines are the font's full line height (leading included) plus
// 2 points apart.
struct LinesCase {
    const char* name;
    bool title;  // else the subtitle
    const char* text;
    std::vector<QString> lines;  // as shown, "" for an empty line
    bool truncated;
};

// Device-pixel rows of `image` with solid ink (text drawn over transparency).
std::vector<bool> inkedRows(const QImage& image) {
    std::vector<bool> rows(std::size_t(image.height()), false);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() && !rows[std::size_t(y)]; ++x)
            rows[std::size_t(y)] = qAlpha(image.pixel(x, y)) > 96;
    return rows;
}

// gtest prints a parameter with this overload, so failures name the case instead of dumping its
// bytes.
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class PanelTextLines : public PanelOrbViewTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(PanelTextLines, EachLineStandsInItsOwnBandAtTheFontsFullLineHeightPlusTwo) {
    const LinesCase& c = GetParam();
    auto f = fields(true);
    if (c.title) f.panelContent.title = c.text;
    else f.panelContent.subtitle = c.text;
    make(f);
    auto* text = child<PanelText>(c.title ? "PanelTitle" : "PanelSubtitle");
    ASSERT_NE(text, nullptr);
    const kit::TextLayoutResult& r = text->layout();
    ASSERT_EQ(r.lines, int(c.lines.size()));
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(r.lineTexts[int(i)], c.lines[i]) << i;
    EXPECT_EQ(r.truncated, c.truncated);
    for (const QString& line : r.lineTexts) {
        // The CR and LF separators are consumed by the split and never shown as characters.
        EXPECT_FALSE(line.contains(QChar('\r')) || line.contains(QChar('\n')));
    }

    // The pitch: the font's line spacing (leading included) and the 2 extra
    // points; 16.8 + 2 for the 14-point title face, 14.4 + 2 for the subtitle's.
    const QFontMetricsF metrics(text->style().font);
    const double lineHeight = metrics.lineSpacing();
    // Both are 1.2 times the pixel size: 14 × 1.2 = 16.8 and 12 × 1.2 = 14.4.
    EXPECT_NEAR(lineHeight, c.title ? 16.8 : 14.4, 0.01);
    EXPECT_NEAR(r.linePitch, lineHeight + 2, 1e-9);
    // The frame the column lays out is what is drawn: every line's full height, 2 points between.
    const QRectF frame = c.title ? panel->textLayout().title : *panel->textLayout().subtitle;
    const int n = r.lines;
    // A two-line title gives 2 × 16.8 + 2 = 35.6.
    EXPECT_NEAR(frame.height(), n * lineHeight + (n - 1) * 2.0, 1e-9);

    for (double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        // The text widget alone, over transparency; the frame's top in its pixels.
        const QImage image = viewtest::render(*text, ratio);
        // The frame's top measured from the widget's own top, converted to device pixels.
        const double top = (frame.top() - text->y()) * ratio;
        const std::vector<bool> rows = inkedRows(image);
        auto bandOf = [&](int y) {  // the line whose band holds device row y, or -1
            for (int i = 0; i < n; ++i) {
                const double a = top + i * r.linePitch * ratio, b = a + lineHeight * ratio;
                // Device row y covers [y, y + 1), so a partly overlapping row counts for the band.
                if (y + 1 > a && y < b) return i;
            }
            return -1;
        };
        std::vector<int> lowest(std::size_t(n), -1);
        for (int y = 0; y < int(rows.size()); ++y) {
            if (!rows[std::size_t(y)]) continue;
            const int band = bandOf(y);
            ASSERT_GE(band, 0) << "ink between lines or outside the frame at device row " << y;
            EXPECT_FALSE(c.lines[std::size_t(band)].isEmpty()) << "ink in the empty line " << band;
            // Rows are visited downward, so the last assignment leaves the band's lowest inked
            // row.
            lowest[std::size_t(band)] = y;
        }
        // Every line with text is drawn in its band; flat-bottomed capitals
        // and the ellipsis sit on the baseline, so their lowest rows are one
        // pitch apart.
        int previous = -1;
        for (int i = 0; i < n; ++i) {
            if (c.lines[std::size_t(i)].isEmpty()) continue;
            EXPECT_GE(lowest[std::size_t(i)], 0) << "line " << i << " has no ink";
            if (previous >= 0 && lowest[std::size_t(i)] >= 0) {
                const double expected = (i - previous) * r.linePitch * ratio;
                // One device pixel of tolerance absorbs rounding of each line's baseline position.
                EXPECT_NEAR(lowest[std::size_t(i)] - lowest[std::size_t(previous)], expected, 1.0) << "line " << i;
            }
            previous = i;
        }
    }
}

const QString kEllipsis(QChar(0x2026));

// The name generator turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelTextLines,
    ::testing::Values(
        LinesCase{"titleOneLine", true, "ALPHA", {"ALPHA"}, false},
        LinesCase{"titleLineFeed", true, "ALPHA\nDELTA", {"ALPHA", "DELTA"}, false},
        LinesCase{"titleCarriageReturnLineFeed", true, "ALPHA\r\nDELTA", {"ALPHA", "DELTA"}, false},
        LinesCase{"titleThreeShortLines", true, "ALPHA\nDELTA\nZETA", {"ALPHA", "DELTA" + kEllipsis}, true},
        LinesCase{"titleEmptyLineCountsAgainstTheLimit", true, "ALPHA\n\nDELTA", {"ALPHA", kEllipsis}, true},
        LinesCase{"subtitleLineFeed", false, "ALPHA\nDELTA", {"ALPHA", "DELTA"}, false},
        LinesCase{"subtitleEmptyLine", false, "ALPHA\n\nDELTA", {"ALPHA", "", "DELTA"}, false},
        LinesCase{"subtitleCarriageReturnLineFeeds", false, "ALPHA\r\n\r\nDELTA\r\nZETA",
                  {"ALPHA", "", "DELTA", "ZETA"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelOrbViewTest, ATwoLineTitleCentresTheTallerColumn) {
    auto f = fields(true);
    f.panelContent.title = "ALPHA\nDELTA";
    make(f);
    const auto& l = panel->textLayout();
    // The column is 35.6 + 10 + 14.4 = 60 high, so the title's top must be (128 − 60) / 2 = 34.
    const double title = 2 * 16.8 + 2, subtitle = 14.4;
    EXPECT_NEAR(l.title.height(), title, 0.01);
    ASSERT_TRUE(l.subtitle.has_value());
    EXPECT_NEAR(l.subtitle->height(), subtitle, 0.01);
    EXPECT_NEAR(l.subtitle->top() - l.title.bottom(), 10, 1e-9);
    EXPECT_NEAR(l.title.top(), (128 - (title + 10 + subtitle)) / 2, 0.01);
}

TEST_F(PanelOrbViewTest, WithoutAttendeesThereIsNoAvatarRowAtAll) {
    auto without = fields(true, 0);
    viewtest::Host other(QSize(376, 128));
    // A second host holds a panel that never had attendees, as the baseline layout for comparison.
    auto* never = other.place(new PanelOrbView(scheduler, without));
    other.show();

    make(fields(true, 3));
    ASSERT_NE(panel->findChild<AvatarRowView*>(), nullptr);
    // Both an unset optional and an empty list must remove the row. Each iteration restores two
    // attendees at its end, so the next iteration again starts from a panel that has a row.
    for (auto attendees : {std::optional<std::vector<OrbAttendee>>{}, std::optional(std::vector<OrbAttendee>{})}) {
        auto f = fields(true, 0);
        f.panelContent.attendees = attendees;
        panel->setFields(f);
        // Not a hidden row: no row, no container, nothing for a screen reader to find.
        EXPECT_EQ(panel->findChild<AvatarRowView*>(), nullptr);
        EXPECT_EQ(child("AttendeeContainer"), nullptr);
        const auto& l = panel->textLayout();
        EXPECT_FALSE(l.attendeeContainer.has_value());
        EXPECT_FALSE(l.avatarRow.has_value());
        // Laid out exactly as a panel that never had attendees.
        EXPECT_EQ(l.title, never->textLayout().title);
        EXPECT_EQ(l.subtitle, never->textLayout().subtitle);
        // And the row comes back with attendees, under the orb.
        panel->setFields(fields(true, 2));
        auto* row = panel->findChild<AvatarRowView*>();
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->attendees().size(), 2u);
        const QObjectList& order = panel->children();
        // Qt paints later siblings on top, so the container appearing before the orb among the
        // children keeps it below the orb.
        EXPECT_LT(order.indexOf(child("AttendeeContainer")), order.indexOf(panel->findChild<ExpandedOrbView*>()));
    }
}

// The most extreme ink in a rectangle: the text's own colour where a glyph is solid.
QColor extremeInk(const QImage& image, const QRectF& r, bool brightest) {
    QColor best = pixel(image, r.topLeft());
    auto lum = [](const QColor& c) { return c.red() * 3 + c.green() * 6 + c.blue(); };
    for (int y = int(r.top()); y < int(r.bottom()); ++y)
        for (int x = int(r.left()); x < int(r.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (brightest ? lum(c) > lum(best) : lum(c) < lum(best)) best = c;
        }
    return best;
}

TEST_F(PanelOrbViewTest, TextColoursFollowThePanelStyle) {
    struct Case {
        PanelStyle style;
        QColor text;
        QColor background;
        bool textIsBrighter;
    };
    const Case cases[] = {
        {PanelStyle::dark, Qt::white, toQColor(OrbColors::panelBackgroundColor()), true},
        {PanelStyle::light, toQColor(OrbColors::state7TextColor()), toQColor(OrbColors::state7PanelColor()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style == PanelStyle::dark ? "dark" : "light");
        auto f = fields(false);
        f.panelStyle = c.style;
        // Capital Ms give wide, solid strokes, so some pixels carry the full text colour.
        f.panelContent.title = "MMMM";
        f.panelContent.subtitle = "MMMM";
        viewtest::Host h(QSize(376, 128));
        auto* p = h.place(new PanelOrbView(scheduler, f));
        h.show();
        EXPECT_EQ(p->titleStyle().color, c.text);
        const QImage img = viewtest::render(*p);
        const auto& l = p->textLayout();
        EXPECT_TRUE(near(extremeInk(img, l.title, c.textIsBrighter), c.text, 3))
            << viewtest::describe(extremeInk(img, l.title, c.textIsBrighter));
        // The subtitle at 80 %: against the same text drawn at full opacity
        // over the same background, every pixel lies 80 % of the way from the
        // background to it.
        const QRectF sub = *l.subtitle;
        auto* subtitle = p->findChild<PanelText*>("PanelSubtitle");
        const QPoint origin = subtitle->geometry().topLeft();
        // The same text is drawn at full opacity over a plain background, at the subtitle's offset
        // inside its widget, so each pixel lines up with the render.
        QImage reference(subtitle->size(), QImage::Format_ARGB32_Premultiplied);
        reference.fill(c.background);
        {
            QPainter rp(&reference);
            rp.setRenderHint(QPainter::Antialiasing);
            rp.translate(sub.topLeft() - QPointF(origin));
            kit::drawText(rp, QRectF(QPointF(0, 0), QSizeF(p->textMaxWidth(), sub.height())), "MMMM",
                          p->subtitleStyle());
        }
        double share = 0;
        int samples = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x) {
                const QColor full = reference.pixelColor(x, y);
                const double d = full.redF() - c.background.redF();
                // Antialiased edges differ only slightly from the background; dividing by such
                // small differences would swamp the mean.
                if (std::abs(d) < 0.3) continue;  // only well-inked pixels
                // This is the fraction of the way from background to full ink. For example, a
                // background red of 1.0, full ink of 0.0 and an observed 0.2 give 0.8.
                share += (img.pixelColor(origin.x() + x, origin.y() + y).redF() - c.background.redF()) / d;
                ++samples;
            }
        ASSERT_GT(samples, 10);
        EXPECT_NEAR(share / samples, 0.8, 0.03);
        // Beside the text, the panel's own colour.
        EXPECT_TRUE(near(pixel(img, QPointF(20, 10)), c.background, 1));
    }
}

TEST_F(PanelOrbViewTest, TheCountdownTicksEverySecondAndReplacesTheStoredSubtitle) {
    auto f = fields();
    f.state = OrbState::panelScheduledEngagementStart;
    f.panelContent.subtitle = "Stored subtitle";
    // At 65 seconds out the countdown is hidden. After tick(5), 60 s remain and the text reads
    // 1:00. At 59.5 s it still reads 1:00, and at 59.0 s it reads 0:59, so part-seconds round up.
    f.panelContent.startTime = scheduler->now() + 65;
    make(f);
    auto* subtitle = child<PanelText>("PanelSubtitle");
    ASSERT_NE(subtitle, nullptr);
    // More than a minute ahead: no subtitle at all, not even the stored one.
    EXPECT_FALSE(subtitle->isVisible());
    EXPECT_FALSE(panel->textLayout().subtitle.has_value());
    const double aloneTop = panel->textLayout().title.top();

    tick(5);
    EXPECT_TRUE(subtitle->isVisible());
    EXPECT_EQ(subtitle->text(), "Scheduled to start in 1:00");
    EXPECT_LT(panel->textLayout().title.top(), aloneTop);  // the block grew and is centred again
    tick(0.5);
    EXPECT_EQ(subtitle->text(), "Scheduled to start in 1:00");
    tick(0.5);
    EXPECT_EQ(subtitle->text(), "Scheduled to start in 0:59");
    tick(29);
    EXPECT_EQ(subtitle->text(), "Scheduled to start in 0:30");
    EXPECT_EQ(subtitle->accessibleName(), "Scheduled to start in 0:30");
}

TEST_F(PanelOrbViewTest, AStoredSubtitleNeedsNoClock) {
    make(fields());
    EXPECT_EQ(child<PanelText>("PanelSubtitle")->text(), "Zoom · Starting now");
    // With no start time, the panel queues nothing on the scheduler.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    auto f = fields();
    f.panelContent.subtitle.reset();
    panel->setFields(f);
    EXPECT_FALSE(child("PanelSubtitle")->isVisible());
    EXPECT_FALSE(panel->textLayout().subtitle.has_value());
}

// Counts the paint events each watched child receives.
class PaintCounter : public QObject {
public:
    void watch(QWidget* w) {
        w->installEventFilter(this);
        counts_[w] = 0;
    }
    int count(QWidget* w) const { return counts_.value(w); }
    void reset() {
        for (auto it = counts_.begin(); it != counts_.end(); ++it) it.value() = 0;
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) counts_[static_cast<QWidget*>(o)] += 1;
        return false;
    }

private:
    QHash<QWidget*, int> counts_;
};

TEST_F(PanelOrbViewTest, ATickRepaintsOnlyTheSubtitleAndFetchesNoPictureAgain) {
    ImageServer server;
    server.set("/a.png", pngAnswer(solidImage(QSize(32, 32), QColor(200, 40, 40))));
    auto f = fields(true, 3);
    for (auto& a : *f.panelContent.attendees) a.profileImageURL = urlOf(server, "/a.png");
    f.state = OrbState::panelScheduledEngagementStart;
    // Start 30.5 s out: the text rounds up to 0:31, so one tick to 29.5 s changes it to 0:30.
    f.panelContent.startTime = scheduler->now() + 30.5;
    make(f);
    auto* row = panel->findChild<AvatarRowView*>();
    // Waits until the third avatar's picture has loaded, so the fetches and paints it causes are
    // finished before the baseline is taken.
    ASSERT_TRUE(waitUntil([&] { return row->picturePhase(2) == kit::ImagePhase::success; }));
    QCoreApplication::processEvents();
    const int fetches = kit::ImageLoader::shared().fetchCount();

    PaintCounter paints;
    auto* subtitle = child<PanelText>("PanelSubtitle");
    auto* title = child("PanelTitle");
    paints.watch(subtitle);
    paints.watch(title);
    paints.watch(row);
    paints.watch(row->avatarAt(0));
    const QString before = subtitle->text();
    tick(1);
    EXPECT_NE(subtitle->text(), before);
    EXPECT_GE(paints.count(subtitle), 1);
    EXPECT_EQ(paints.count(title), 0);
    EXPECT_EQ(paints.count(row), 0);
    EXPECT_EQ(paints.count(row->avatarAt(0)), 0);
    EXPECT_EQ(kit::ImageLoader::shared().fetchCount(), fetches);
    // All three attendees share one URL, yet the server is asked only once.
    EXPECT_EQ(server.hits("/a.png"), 1);
}

TEST_F(PanelOrbViewTest, ClicksOnTheRealButtonsReachOnAction) {
    auto f = fields(true);
    make(f);
    // 25 is 12 + 13, the centre of the button, and 344 is 312 + 32, the orb's centre.
    host.click(QPointF(25, 64));  // the dismiss button's centre
    host.click(QPointF(344, 64));  // the orb's primary button
    host.click(QPointF(200, 64));  // the panel's body: nothing
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], OrbAction::dismissTapped());
    EXPECT_EQ(actions[1], OrbAction::primaryButtonTapped());

    // In a meeting: the split buttons (centres 19 points above and below the middle).
    f.expandedKind = ExpandedKind::inMeeting;
    panel->setFields(f);
    actions.clear();
    host.click(QPointF(350, 37));
    host.click(QPointF(350, 91));
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], OrbAction::topButtonTapped());
    EXPECT_EQ(actions[1], OrbAction::bottomButtonTapped());
}

TEST_F(PanelOrbViewTest, WhileLoadingTheOrbIgnoresClicksButDismissStillWorks) {
    auto f = fields(true);
    f.isLoading = true;
    make(f);
    // The orb click comes first, so the single recorded action shows that it was dropped.
    host.click(QPointF(344, 64));
    host.click(QPointF(25, 64));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], OrbAction::dismissTapped());
}

TEST_F(PanelOrbViewTest, ThePrimaryButtonsTooltipIsMeetRightNowWithItsFrame) {
    make(fields(false));
    host.moveTo(QPointF(344, 64));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Meet right now");
    // The 38-point outer square, centred in the orb at the panel's right end.
    EXPECT_EQ(shown[0].second, (Rect{{312 + 13, 45}, {38, 38}}));
    host.leave();
    EXPECT_EQ(hidden, 1);
    // The dismiss button reports hover to nobody.
    auto f = fields(true);
    panel->setFields(f);
    // Hovering the dismiss button neither shows nor hides a tooltip, so both counts stay as they
    // were.
    host.moveTo(QPointF(25, 64));
    host.leave();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(hidden, 1);
}

}  // namespace
}  // namespace orb

/*
 * Tests the kit's view services on plain Qt widgets. Lifecycle callbacks must follow whether a
 * widget is on screen. Keyed places keep a child widget while its key stays. Move transitions
 * slide views in and out by fractions of a point, driven by a manual frame clock. InteractiveView
 * handles the pointer, with an optional hit shape. Accessibility settings are read back through
 * QAccessible. Animations advance only through clock.advance, and InteractionTest adds a shown
 * window holding one interactive view that records hovers and taps.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QPainter>
#include <cmath>
#include <QPointer>
#include <QTest>

#include "platform/AnimationTransaction.h"
#include "views/kit/Accessibility.h"
#include "views/kit/FractionalPosition.h"
#include "views/kit/InteractiveView.h"
#include "views/kit/MoveTransition.h"
#include "views/kit/ViewLifecycle.h"
#include "KitTestSupport.h"

namespace orb::kit {
namespace {

class ViewServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::app(); }
    ManualFrameClock clock;
    // Declared after clock, so it is built after clock and destroyed before it; while it exists,
    // the tests drive animations by advancing clock.
    FrameClock::Use use{clock};
};

// A view with state of its own, counting how it was made.
class Counter : public QWidget {
public:
    using QWidget::QWidget;
    // Set by the test to tell a kept widget from a newly made one.
    int state = 0;
};

TEST_F(ViewServicesTest, AppearAndDisappearFollowTheScreen) {
    QWidget root;
    auto* child = new QWidget(&root);
    std::vector<std::string> events;
    auto* life = ViewLifecycle::of(child);
    // A second call to of returns the same lifecycle object, so callbacks set through either reach
    // the same child.
    EXPECT_EQ(ViewLifecycle::of(child), life);
    life->setOnAppear([&] { events.push_back("appear"); });
    life->setOnDisappear([&] { events.push_back("disappear"); });
    // The child gets its first appear only here, when root is shown; nothing is recorded while it
    // is created and set up.
    root.show();
    child->hide();
    child->show();
    root.hide();  // an ancestor hidden: the child leaves the screen too
    root.show();
    delete child;  // destroyed while shown
    EXPECT_EQ(events, (std::vector<std::string>{"appear", "disappear", "appear", "disappear", "appear",
                                                 "disappear"}));
}

TEST_F(ViewServicesTest, PlacesKeepStateWhileTheIdentityStays) {
    QWidget parent;
    ViewPlaces<int> places(&parent);
    int made = 0;
    auto make = [&](const int&) {
        ++made;
        return new Counter;
    };
    auto first = places.update({1, 2}, make);
    static_cast<Counter*>(first[0])->state = 7;
    QPointer<QWidget> two = first[1];
    // Key 1 stays and keeps its widget, key 2 is dropped and its widget deleted, and key 3 is new,
    // so made reaches 3.
    auto second = places.update({1, 3}, make);
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(static_cast<Counter*>(second[0])->state, 7);  // survived the rebuild
    EXPECT_TRUE(two.isNull());                              // left: gone
    EXPECT_EQ(made, 3);
    auto third = places.update({2, 1}, make);  // 2 comes back fresh
    EXPECT_EQ(static_cast<Counter*>(third[0])->state, 0);
    // Results follow the order of the keys passed in: key 1's kept widget is now at index 1.
    EXPECT_EQ(third[1], first[0]);
    EXPECT_EQ(places.at(3), nullptr);
    // Newly made widgets are given the parent of the places.
    EXPECT_EQ(third[0]->parentWidget(), &parent);
}

TEST_F(ViewServicesTest, MoveTransitionInFromAndOutToTheTrailingEdge) {
    QWidget parent;
    parent.resize(200, 128);
    auto* view = new QWidget(&parent);
    view->resize(64, 128);
    QPointer<QWidget> guard(view);
    auto* move = MoveTransition::of(view);
    {
        AnimationTransaction::Scope scope(AnimationCurve::linear(1));
        // In a one second linear transaction, insert starts the view at the parent's right edge, x
        // = 200, and slides it 64 points to 136.
        move->insert(QPoint(136, 0));
    }
    EXPECT_EQ(view->pos(), QPoint(200, 0));  // just beyond the right edge
    clock.advance(0.5);
    // Halfway through: 200 − 32 = 168.
    EXPECT_EQ(view->pos(), QPoint(168, 0));
    clock.advance(0.5);
    EXPECT_EQ(view->pos(), QPoint(136, 0));
    bool removed = false;
    {
        AnimationTransaction::Scope scope(AnimationCurve::linear(1));
        move->remove([&] { removed = true; });
    }
    clock.advance(0.25);
    // A quarter of the way through the exit: 136 + 16 = 152.
    EXPECT_EQ(view->pos(), QPoint(152, 0));
    EXPECT_FALSE(removed);
    clock.advance(0.75);
    // The completion runs only once the slide has ended.
    EXPECT_TRUE(removed);
    EXPECT_EQ(view->pos(), QPoint(200, 0));
    // remove queues the view for deferred deletion, so posted deletions are sent before the guard
    // is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

// A solid block: its left edge shows where it is drawn.
class Block : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

// The first device column of `image` with solid ink on row `y`, or -1.
int firstInkedColumn(const QImage& image, int y) {
    for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) > 0) return x;
    return -1;
}

QImage renderAt(QWidget& widget, double ratio) {
    // The image has ratio times the widget's size in device pixels, and its device pixel ratio
    // lets painting stay in points.
    QImage image((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Leaving out DrawWindowBackground keeps the parent transparent, so only the Block's black
    // shows as ink.
    widget.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST_F(ViewServicesTest, ASlideMovesInFractionsOfAPoint) {
    QWidget parent;
    parent.resize(200, 20);
    auto* view = new Block(&parent);
    view->resize(64, 20);
    auto* move = MoveTransition::of(view);
    {
        AnimationTransaction::Scope scope(AnimationCurve::linear(1));
        move->insert(QPoint(136, 0));
    }
    // 64 points in a second: after 32.5/64 s the view is 31.5 points from home.
    clock.advance(32.5 / 64);
    EXPECT_NEAR(move->offset(), 31.5, 1e-9);
    // Drawn at 136 + 31.5 = 167.5, while pos keeps a whole point for input.
    EXPECT_NEAR(drawnPosition(view).x(), 167.5, 1e-9);
    EXPECT_EQ(view->pos().y(), 0);
    EXPECT_LE(std::abs(view->pos().x() - 167.5), 0.5);  // input stays on the nearest whole point
    // At 2x the half point is one device pixel, drawn with full coverage.
    const QImage twice = renderAt(parent, 2);
    // 167.5 points is device column 335 at 2x.
    EXPECT_EQ(firstInkedColumn(twice, 10), 335);
    EXPECT_EQ(qAlpha(twice.pixel(335, 10)), 255);
    // A quarter point further: at 2x the view is drawn on the nearest device pixel, never smeared.
    clock.advance(0.25 / 64);
    // 32.75/64 s in, the offset is 64 − 32.75 = 31.25, drawn at 167.25.
    EXPECT_NEAR(drawnPosition(view).x(), 167.25, 1e-9);
    // Home again: drawn exactly at its whole place.
    clock.advance(1);
    EXPECT_EQ(drawnPosition(view), QPointF(136, 0));
    EXPECT_EQ(view->pos(), QPoint(136, 0));
    // Home is 136 points: column 272 at 2x and 136 at 1x.
    EXPECT_EQ(firstInkedColumn(renderAt(parent, 2), 10), 272);
    EXPECT_EQ(firstInkedColumn(renderAt(parent, 1), 10), 136);
}

TEST_F(ViewServicesTest, MoveOutsideATransactionIsImmediate) {
    QWidget parent;
    parent.resize(100, 50);
    auto* view = new QWidget(&parent);
    QPointer<QWidget> guard(view);
    // With no transaction scope, insert places the view at once, and remove queues it for deletion
    // without any clock advance.
    MoveTransition::of(view)->insert(QPoint(10, 5));
    EXPECT_EQ(view->pos(), QPoint(10, 5));
    MoveTransition::of(view)->remove();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

class InteractionTest : public ViewServicesTest {
protected:
    void SetUp() override {
        window.resize(200, 200);
        view = new InteractiveView(&window);
        // A 38 point square at (50, 40) in the window; frameInWindow must report this same
        // rectangle.
        view->setGeometry(50, 40, 38, 38);
        view->setOnHoverChange([this](bool h) { hovers.push_back(h); });
        view->setOnTap([this] { ++taps; });
        window.show();
    }
    void enter(QPoint local) {
        // The enter event is built by hand with local, window and global positions, since no real
        // pointer moves during the test.
        QEnterEvent e(local, view->mapTo(&window, local), view->mapToGlobal(local));
        QCoreApplication::sendEvent(view, &e);
    }
    void leave() {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(view, &e);
    }
    QWidget window;
    InteractiveView* view = nullptr;
    std::vector<bool> hovers;
    int taps = 0;
};

TEST_F(InteractionTest, HoverEnterLeaveAndTap) {
    enter(QPoint(5, 5));
    leave();
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(taps, 1);
    // A right click gives no tap; only the left button counts.
    QTest::mouseClick(view, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(view->frameInWindow(), QRectF(50, 40, 38, 38));
}

TEST_F(InteractionTest, HitShapeDecidesWhatTakesThePointer) {
    QPainterPath disc;
    disc.addEllipse(QRectF(0, 0, 38, 38));
    view->setHitShape(disc);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(1, 1));  // the corner, outside the disc
    EXPECT_EQ(taps, 0);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(19, 19));
    EXPECT_EQ(taps, 1);
    // An enter at a point outside the disc gives no hover; the mouse moving inside the disc gives
    // the first one.
    enter(QPoint(1, 1));
    EXPECT_TRUE(hovers.empty());
    QTest::mouseMove(view, QPoint(19, 19));
    EXPECT_EQ(hovers, std::vector<bool>{true});
}

TEST_F(InteractionTest, HitTestingOffTakesNoInput) {
    view->setHitTestingEnabled(false);
    // Turning hit testing off sets Qt's mouse transparency attribute on the view.
    EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
    enter(QPoint(5, 5));
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(hovers.empty());
    EXPECT_EQ(taps, 0);
    // Even a direct performTap gives no tap while hit testing is off.
    view->performTap();
    EXPECT_EQ(taps, 0);
}

TEST_F(InteractionTest, AccessibilityReachesTheAccessibleInterface) {
    QAccessible::setActive(true);
    // The identifier becomes objectName, the label becomes the accessible Name and the hint
    // becomes Description.
    setAccessibilityIdentifier(view, "PrimaryButton");
    setAccessibilityLabel(view, "Start");
    setAccessibilityHint(view, "Starts capturing");
    setAccessibilityButton(view);
    EXPECT_EQ(view->objectName(), "PrimaryButton");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), "Start");
    EXPECT_EQ(iface->text(QAccessible::Description), "Starts capturing");
    auto* action = iface->actionInterface();
    ASSERT_NE(action, nullptr);
    // The press action runs the tap callback the way a click does.
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(iface->state().invisible);
}

TEST_F(InteractionTest, HiddenAndGroupedElements) {
    QAccessible::setActive(true);
    auto* container = new QWidget(&window);
    auto* a = new QWidget(container);
    auto* b = new QWidget(container);
    (void)b;
    container->show();
    // contain makes the container a Grouping that exposes both of its children.
    setAccessibilityGrouping(container, AccessibilityChildren::contain);
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(container);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->childCount(), 2);

    auto* badge = new QWidget(&window);
    new QWidget(badge);
    // ignore leaves the badge with no accessible children, though it has one child widget.
    setAccessibilityGrouping(badge, AccessibilityChildren::ignore);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(badge)->childCount(), 0);

    setAccessibilityHidden(a);
    // The hidden widget stays shown as a widget but reports invisible to accessibility.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(a)->state().invisible);
}

}  // namespace
}  // namespace orb::kit

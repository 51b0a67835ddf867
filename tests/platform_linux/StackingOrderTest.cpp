/*
 * Tests StackingOrder, a bottom-to-top copy of the root window's children. It answers two
 * questions for the orb's windows: which window they should be restacked directly above, and
 * whether they already stand where the rule allows. TheRule checks both answers over table stacks,
 * with and without a window manager. TheEvents feeds structure events one at a time and checks the
 * stack, the questions raised about new windows, and when the order reports itself lost. TwoOrbs
 * checks that two orbs following the same rule stop restacking each other.
 */
#include "platform/linux/StackingOrder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orb::stacking_order_test {
namespace {

using Id = StackingOrder::Id;
// The cases treat every kWm + n as the window manager's after setWindowManager gets one such id
// and this mask. None of the connection bases below has any of the mask's bits set.
constexpr Id kMask = 0x1fffff;
constexpr Id kWm = 0x400000;       // the window manager's connection
constexpr Id kOther = 0x600000;    // another program's
constexpr Id kAnother = 0x800000;  // and a third's
constexpr Id kOurs = 0xa00000;

// Windows as the tables write them.
StackingOrder::Window shown(Id id, bool overrideRedirect, StackingOrder::Rect r = {100, 100, 400, 300}) {
    // Every helper starts here: mapped, input-output and holding no client, at 100,100 400×300 on
    // the 1920×1080 screen unless given a rectangle.
    StackingOrder::Window w;
    w.id = id;
    w.rect = r;
    w.mapped = true;
    w.overrideRedirect = overrideRedirect;
    w.inputOnly = false;
    w.holdsClient = false;
    return w;
}
StackingOrder::Window frame(Id id) {
    auto w = shown(id, false);
    w.holdsClient = true;
    return w;
}
// Override-redirect yet holding a client, which the rule counts as managed, like an ordinary
// frame.
StackingOrder::Window overrideFrame(Id id) {  // i3's
    auto w = shown(id, true);
    w.holdsClient = true;
    return w;
}
// An override-redirect window with no client, as a menu or notification is.
StackingOrder::Window popup(Id id) { return shown(id, true); }
StackingOrder::Window inputOnly(Id id, StackingOrder::Rect r = {0, 0, 1920, 1080}) {
    auto w = shown(id, true, r);
    w.inputOnly = true;
    return w;
}
StackingOrder::Window unmapped(Id id) {
    auto w = shown(id, true);
    w.mapped = false;
    return w;
}
StackingOrder::Window offScreen(Id id) { return shown(id, true, {-100, -100, 1, 1}); }
// Orb windows are override-redirect and 64×128, standing against the screen's right edge, since
// 1856 + 64 = 1920.
StackingOrder::Window ours(Id id) { return shown(id, true, {1856, 476, 64, 128}); }

// placeAbove is the window ours should sit directly above, with kNone meaning the bottom of the
// stack. inPlace says whether the stack as given already satisfies the rule.
struct Case {
    std::string name;
    bool windowManager;
    std::vector<StackingOrder::Window> stack;  // bottom to top, ours where they stand now
    std::vector<Id> ours;                      // bottom to top, as they should stand
    Id placeAbove;
    bool inPlace;
};

// gtest prints a failing parameter through this, by its name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string hex(Id id) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%x", id);
    return s;
}

// Every test here keeps this setup order: screen, then window manager, then the stack. Without a
// window manager the id list is empty.
StackingOrder orderOf(const Case& c) {
    StackingOrder order;
    order.setScreen(1920, 1080);
    order.setWindowManager(c.windowManager ? std::vector<Id>{kWm + 0xe} : std::vector<Id>{}, kMask);
    order.reset(c.stack);
    return order;
}

// Without a window manager, ours belong directly above the highest mapped top-level that is not
// override-redirect, or at the bottom when there is none. Unmapped and input-only windows count
// for nothing. A managed window raised above ours puts them out of place.
class TheRule : public ::testing::TestWithParam<Case> {};

TEST_P(TheRule, PlacesOurWindowsAndTellsWhetherTheyStandWhereTheyMay) {
    const Case& c = GetParam();
    const StackingOrder order = orderOf(c);
    EXPECT_EQ(hex(order.placeAbove(c.ours)), hex(c.placeAbove)) << c.name;
    EXPECT_EQ(order.inPlace(c.ours), c.inPlace) << c.name;
}

// A Case lists these bottom to top in the order inPlace requires. Two standing reversed, or one
// missing from the stack, are not in place, while another program's window between them is left
// alone.
const Id O1 = kOurs + 1, O2 = kOurs + 2, O3 = kOurs + 3;

// With a window manager, ours go above the highest managed window: any top-level that is not
// override-redirect, and any window holding a client. They also go above the window manager's
// hidden windows, off-screen helpers and screen edges. The exception is any of these standing
// above a visible window that is not managed, such as another program's notification or the window
// manager's own menu; those are passed over. The full-screen window 0x3f, below every connection
// base, does not count as such a visible window.
INSTANTIATE_TEST_SUITE_P(
    Stacks, TheRule,
    ::testing::Values(
        Case{"NoWindowManagerAboveTheHighestTopLevelNotOverrideRedirect", false,
             {shown(kOther + 1, false), popup(kOther + 2), shown(kAnother + 1, false), popup(kAnother + 2), ours(O1)},
             {O1}, kAnother + 1, true},
        Case{"NoWindowManagerAManagedWindowRaisedAboveOurs", false,
             {shown(kOther + 1, false), ours(O1), shown(kAnother + 1, false)}, {O1}, kAnother + 1, false},
        Case{"NoWindowManagerNoManagedWindowTheBottom", false, {popup(kOther + 1), ours(O1)}, {O1},
             StackingOrder::kNone, true},
        Case{"NoWindowManagerHiddenWindowsCountForNothing", false,
             {shown(kOther + 1, false), ours(O1), unmapped(kOther + 2), inputOnly(kOther + 3)}, {O1}, kOther + 1,
             true},
        // mutter, no window open: a full-screen input-only guard, helpers off the screen.
        Case{"AboveTheGuardWithNoWindowOpen", true,
             {ours(O1), inputOnly(kWm + 0xf), unmapped(kOther + 8), unmapped(kWm + 6), offScreen(kWm + 8),
              unmapped(kWm + 0x16)},
             {O1}, kWm + 0x16, false},
        Case{"AboveTheFramesAndAHelperOffTheScreen", true,
             {inputOnly(kWm + 0xf), frame(kWm + 0x1c), frame(kWm + 0x1e), ours(O1), offScreen(kWm + 9)}, {O1},
             kWm + 9, false},
        // xfwm4: its edges just outside the screen, an unmapped window of its own on top.
        Case{"AboveAnUnmappedWindowOfTheWindowManagers", true,
             {frame(kWm + 0x19db), frame(kWm + 0x1a41), inputOnly(kWm + 0x129, {0, 1080, 1920, 1}),
              unmapped(kWm + 0x1a40), ours(O1)},
             {O1}, kWm + 0x1a40, true},
        Case{"DirectlyAboveTheHighestFrameIsBelowItsHiddenWindow", true,
             {frame(kWm + 0x19db), ours(O1), frame(kWm + 0x1a41), unmapped(kWm + 0x1a40)}, {O1}, kWm + 0x1a40, false},
        // KWin's screen edge: input-only, three pixels wide, on the screen.
        Case{"AboveAScreenEdge", true, {frame(kWm + 0x12), ours(O1), inputOnly(kWm + 0xa, {1917, 36, 3, 1008})},
             {O1}, kWm + 0xa, false},
        Case{"BelowANotificationAHiddenWindowAboveItCountsForNothing", true,
             {frame(kWm + 0x12), ours(O1), popup(kOther + 1), unmapped(kWm + 0x14)}, {O1}, kWm + 0x12, true},
        Case{"AboveAHiddenWindowBelowANotification", true,
             {frame(kWm + 0x12), unmapped(kWm + 0x14), popup(kOther + 1), ours(O1)}, {O1}, kWm + 0x14, true},
        Case{"BelowAHiddenWindowThatIsBelowANotification", true,
             {frame(kWm + 0x12), ours(O1), unmapped(kWm + 0x14), popup(kOther + 1)}, {O1}, kWm + 0x14, false},
        Case{"TheWindowManagersMenuStaysAbove", true,
             {frame(kWm + 0x12), ours(O1), popup(kWm + 0x30), unmapped(kWm + 0x31)}, {O1}, kWm + 0x12, true},
        Case{"OverrideRedirectFramesAreManaged", true,
             {overrideFrame(kWm + 0x12), ours(O1), overrideFrame(kWm + 0x13)}, {O1}, kWm + 0x13, false},
        Case{"AnotherProgramsTopLevelThatIsNotOverrideRedirectIsManaged", true,
             {frame(kWm + 0x12), ours(O1), shown(kOther + 1, false)}, {O1}, kOther + 1, false},
        Case{"AnotherProgramsInputOnlyWindowNeitherCoversNorIsCovered", true,
             {frame(kWm + 0x12), inputOnly(kOther + 1), ours(O1), unmapped(kOther + 2)}, {O1}, kWm + 0x12, true},
        Case{"AnotherOrbAmongOursIsLeftThere", true,
             {frame(kWm + 0x12), ours(O1), popup(kOther + 1), ours(O2), ours(O3)}, {O1, O2, O3}, kWm + 0x12, true},
        Case{"OursOutOfOrder", true, {frame(kWm + 0x12), ours(O2), ours(O1)}, {O1, O2}, kWm + 0x12, false},
        Case{"OneOfOursNotInTheStackYet", true, {frame(kWm + 0x12), ours(O1)}, {O1, O2}, kWm + 0x12, false},
        // The server's own window over the screen: a compositing manager's overlay.
        Case{"TheCompositingOverlayCoversNothing", true,
             {inputOnly(kWm + 0xf), shown(0x3f, true, {0, 0, 1920, 1080}), unmapped(kWm + 0x16), ours(O1)}, {O1},
             kWm + 0x16, true},
        Case{"WithNoManagedWindowBelowEveryVisibleUnmanagedOne", true,
             {popup(kOther + 1), unmapped(kWm + 3), ours(O1)}, {O1}, StackingOrder::kNone, true}),
    [](const auto& info) { return info.param.name; });

// The events, as the root's substructure tells them.
class TheEvents : public ::testing::Test {
protected:
    // Each event test starts from the same four windows, with ours on top and in place. The loss
    // test calls this again to start each case afresh, and a fresh SetUp clears lost().
    void SetUp() override {
        order.setScreen(1920, 1080);
        order.setWindowManager({kWm}, kMask);
        order.reset({frame(kWm + 1), popup(kOther + 1), frame(kWm + 2), ours(O1)});
    }
    std::vector<Id> stack() const { return order.bottomToTop(); }
    StackingOrder order;
};

// configured returns false when nothing changes for the rule: the same sibling and a rectangle
// still on the screen. The rectangle is stored all the same, the last being x = 100 + 99 = 199.
TEST_F(TheEvents, AMoveOrResizeInItsPlaceChangesNothing) {
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(order.configured(kWm + 2, {100 + i, 100 + i, 400 + i, 300}, kOther + 1, false)) << i;
    EXPECT_EQ(stack(), (std::vector<Id>{kWm + 1, kOther + 1, kWm + 2, O1}));
    EXPECT_EQ(order.find(kWm + 2)->rect.x, 199);
    EXPECT_FALSE(order.lost());
}

// The sibling is the window now directly below. O1 as sibling puts the frame on top, out of place
// for ours, and kNone sends it to the bottom.
TEST_F(TheEvents, ARestackMovesTheWindowAboveItsSibling) {
    EXPECT_TRUE(order.configured(kWm + 1, {0, 0, 10, 10}, O1, false));
    EXPECT_EQ(stack(), (std::vector<Id>{kOther + 1, kWm + 2, O1, kWm + 1}));
    EXPECT_FALSE(order.inPlace({O1}));
    EXPECT_TRUE(order.configured(kWm + 1, {0, 0, 10, 10}, StackingOrder::kNone, false));
    EXPECT_EQ(stack(), (std::vector<Id>{kWm + 1, kOther + 1, kWm + 2, O1}));
}

TEST_F(TheEvents, GoingOffOrOntoTheScreenCounts) {
    EXPECT_TRUE(order.configured(kOther + 1, {-500, -500, 10, 10}, kWm + 1, true));
    EXPECT_FALSE(order.configured(kOther + 1, {-600, -500, 10, 10}, kWm + 1, true));
    EXPECT_TRUE(order.configured(kOther + 1, {5, 5, 10, 10}, kWm + 1, true));
}

// A new window goes on top and stays listed under unknownClass until setInputOnly answers. As the
// window manager's, it puts ours out of place even while hidden. Destroying it twice reports a
// change only the first time.
TEST_F(TheEvents, ANewWindowComesOnTopAndAskIsMadeOfItsClass) {
    EXPECT_TRUE(order.created(kWm + 9, {0, 0, 5, 5}, true));
    EXPECT_EQ(stack().back(), kWm + 9);
    EXPECT_EQ(order.unknownClass(), (std::vector<Id>{kWm + 9}));
    EXPECT_FALSE(order.inPlace({O1})) << "a new hidden window of the window manager's above ours";
    order.setInputOnly(kWm + 9, true);
    EXPECT_TRUE(order.unknownClass().empty());
    EXPECT_TRUE(order.mapped(kWm + 9, true));
    EXPECT_EQ(order.placeAbove({O1}), kWm + 9) << "input-only: nobody sees it";
    EXPECT_TRUE(order.destroyed(kWm + 9));
    EXPECT_FALSE(order.destroyed(kWm + 9));
    EXPECT_TRUE(order.inPlace({O1}));
}

// The client question is raised only for mapped windows, and its answer decides the rule. A window
// holding no client may stay above ours; one holding a client must be below them.
TEST_F(TheEvents, AMappedOverrideRedirectWindowIsAskedWhetherItHoldsAClient) {
    EXPECT_TRUE(order.created(kWm + 9, {0, 0, 50, 50}, true));
    order.setInputOnly(kWm + 9, false);
    EXPECT_TRUE(order.unknownHoldsClient().empty()) << "not mapped yet";
    EXPECT_TRUE(order.mapped(kWm + 9, true));
    EXPECT_EQ(order.unknownHoldsClient(), (std::vector<Id>{kWm + 9}));
    order.setHoldsClient(kWm + 9, false);
    EXPECT_TRUE(order.inPlace({O1})) << "a menu of the window manager's above ours";
    EXPECT_TRUE(order.unmapped(kWm + 9));
    EXPECT_TRUE(order.mapped(kWm + 9, true));
    order.setHoldsClient(kWm + 9, true);
    EXPECT_FALSE(order.inPlace({O1})) << "a frame above ours";
    EXPECT_EQ(order.placeAbove({O1}), kWm + 9);
}

// circulated moves a window to the top on true and to the bottom on false, and reports false when
// it is already there. reparentedAway drops a window, and reparentedToRoot adds one on top.
TEST_F(TheEvents, CirculatingAndReparenting) {
    EXPECT_TRUE(order.circulated(kWm + 1, true));
    EXPECT_EQ(stack().back(), kWm + 1);
    EXPECT_TRUE(order.circulated(kWm + 1, false));
    EXPECT_EQ(stack().front(), kWm + 1);
    EXPECT_FALSE(order.circulated(kWm + 1, false));
    EXPECT_TRUE(order.reparentedAway(kWm + 2));
    EXPECT_EQ(order.find(kWm + 2), nullptr);
    EXPECT_TRUE(order.reparentedToRoot(kOther + 5, 10, 10, false));
    EXPECT_EQ(stack().back(), kOther + 5);
    order.setSize(kOther + 5, 20, 20);
    EXPECT_EQ(order.find(kOther + 5)->rect.width, 20);
}

// An event naming a window, or a sibling, that the order does not hold sets lost(). SetUp runs
// before each case, so one case's loss cannot hide another's.
TEST_F(TheEvents, AWindowOrSiblingNotKnownLosesTheOrder) {
    struct Lose {
        const char* name;
        bool (*event)(StackingOrder&);
    };
    const Lose cases[] = {
        {"configured", [](StackingOrder& o) { return o.configured(0x999, {}, kWm + 1, false); }},
        {"sibling", [](StackingOrder& o) { return o.configured(kWm + 1, {}, 0x999, false); }},
        {"mapped", [](StackingOrder& o) { return o.mapped(0x999, false); }},
        {"unmapped", [](StackingOrder& o) { return o.unmapped(0x999); }},
        {"circulated", [](StackingOrder& o) { return o.circulated(0x999, true); }},
    };
    for (const Lose& c : cases) {
        SetUp();
        c.event(order);
        EXPECT_TRUE(order.lost()) << c.name;
    }
    SetUp();
    EXPECT_FALSE(order.lost());
}

// Dropping the window manager's ids switches to the rule without one. The unmapped input-only
// window then counts for nothing, and ours belong above kWm + 2, the highest top-level that is not
// override-redirect.
TEST_F(TheEvents, TheWindowManagerGoneTheRuleWithoutOne) {
    order.created(kWm + 9, {0, 0, 5, 5}, true);
    order.setInputOnly(kWm + 9, true);
    EXPECT_FALSE(order.inPlace({O1}));
    order.setWindowManager({}, kMask);
    EXPECT_TRUE(order.inPlace({O1})) << "an unmapped window counts for nothing";
    EXPECT_EQ(order.placeAbove({O1}), kWm + 2);
}

// Two orbs, each by the same rule, each restacking when it stands where the
// rule does not allow: they settle at once, under whatever of the window
// manager's they must leave above, and never restack each other again.
TEST(TwoOrbs, SettleAfterOneRestackAtMost) {
    const Id A = kOurs + 1, B = kAnother + 1;
    struct Start {
        const char* name;
        std::vector<StackingOrder::Window> stack;
    };
    const Start starts[] = {
        {"B above a hidden window, A shown on top", {frame(kWm + 1), unmapped(kWm + 2), ours(B), ours(A)}},
        {"B below a hidden window", {frame(kWm + 1), ours(B), unmapped(kWm + 2), ours(A)}},
        {"A below the frame", {ours(A), frame(kWm + 1), ours(B), unmapped(kWm + 2)}},
        {"both below a frame", {ours(A), ours(B), frame(kWm + 1), inputOnly(kWm + 2)}},
    };
    for (const Start& s : starts) {
        StackingOrder order;
        order.setScreen(1920, 1080);
        order.setWindowManager({kWm}, kMask);
        order.reset(s.stack);
        int restacks = 0;
        // Each round lets A and then B restack once if out of place, fed back as a configure event
        // above the window placeAbove names. Ten rounds bound a loop that would never settle. The
        // checks want both in place after at most two restacks in all.
        for (int round = 0; round < 10; ++round) {
            bool moved = false;
            for (Id orb : {A, B}) {
                if (order.inPlace({orb})) continue;
                order.configured(orb, {}, order.placeAbove({orb}), true);
                ++restacks;
                moved = true;
            }
            if (!moved) break;
        }
        EXPECT_TRUE(order.inPlace({A}) && order.inPlace({B})) << s.name;
        EXPECT_LE(restacks, 2) << s.name;
    }
}

}  // namespace
}  // namespace orb::stacking_order_test

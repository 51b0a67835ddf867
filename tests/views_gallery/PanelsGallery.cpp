// Avatars, the general and back-to-back panels, and the root view in every state.
// Before any Qt header: Qt defines `emit` as a macro.
#include "controller/OrbController.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/QtAnimator.h"
#include "support/ManualScheduler.h"
#include "views/AvatarRowView.h"
#include "views/BackToBackPanelView.h"
#include "views/OrbRootView.h"
#include "views/PanelOrbView.h"
#include "views_gallery/Gallery.h"
#include "views_panels/PanelTestSupport.h"

namespace orb::gallery {
namespace {

using namespace paneltest;

// Split buttons shared by the panel and back-to-back looks: a stop icon on top and the waveform
// below, each with a tooltip; `wireButtons` gives the same pair in message form.
SplitButtonsModel inMeetingButtons() {
    SplitButtonsModel split;
    split.topIcon = OrbIcon::system("stop.fill");
    split.topTooltipText = "End meeting";
    split.bottomIcon = OrbIcon::waveform();
    split.bottomTooltipText = "Pause";
    return split;
}

// Pictures written to a temporary folder, addressed by file URLs.
class Pictures {
public:
    // Saves under the temporary folder and returns the file URL as a string, ready to go into an
    // attendee's `profileImageURL`.
    std::string write(const QString& name, const QImage& image) {
        const QString path = dir_.filePath(name);
        image.save(path);
        return QUrl::fromLocalFile(path).toString().toStdString();
    }

private:
    // QTemporaryDir removes its folder when destroyed, so a `Pictures` must outlive every row that
    // still loads from its URLs.
    QTemporaryDir dir_;
};

// Until every picture of the row has arrived or failed: a look saved earlier
// would show initials where a picture belongs.
void settleLoads(Gallery& g, const AvatarRowView& row) {
    // Only the visible avatars are checked; a picture still in the `empty` phase has neither
    // loaded nor failed, so waiting stops only once each of them has left that phase.
    const bool answered = waitUntil([&] {
        for (int i = 0; i < row.visibleAvatarCount(); ++i)
            if (row.picturePhase(i) == kit::ImagePhase::empty) return false;
        return true;
    });
    EXPECT_TRUE(answered) << "a picture neither arrived nor failed";
    // A tenth of a second more so the phases just reached are drawn before the caller saves.
    g.advance(0.1);
}

TEST(Gallery, AvatarRows) {
    Pictures pictures;
    // Each picture gets its own file; the tall one is rotated a quarter turn before saving.
    const std::string square = pictures.write("square.png", solidImage(QSize(64, 64), QColor(230, 150, 60)));
    const std::string wide = pictures.write("wide.png", bandsImage(QSize(120, 40)));
    const std::string tall = pictures.write("tall.png", bandsImage(QSize(40, 120)).transformed(QTransform().rotate(90)));
    struct Look {
        const char* name;
        std::vector<OrbAttendee> attendees;
    };
    // Index 3 points at a file that does not exist, so the row meets a picture that fails to load
    // next to ones that arrive.
    auto mixed = attendees(5, [&](std::size_t i) -> std::string {
        switch (i) {
            case 0: return square;
            case 2: return wide;
            case 3: return "file:///nonexistent/picture.png";
            case 4: return tall;
            default: return "";
        }
    });
    // Index 1 takes the default branch and then loses its URL entirely, so the row also holds an
    // attendee with no picture address at all.
    mixed[1].profileImageURL.reset();
    // Default attendees: the first has only an email, the middle one neither name nor email, the
    // last a name beginning with ß.
    std::vector<OrbAttendee> odd(3);
    odd[0].email = "zoe@example.com";
    odd[2].name = "ßtefan";
    const Look looks[] = {
        {"avatars-1", attendees(1)},
        {"avatars-8", attendees(8)},
        {"avatars-9", attendees(9)},
        {"avatars-20", attendees(20)},
        {"avatars-pictures-mixed", mixed},
        {"avatars-email-question-mark-sharp-s", odd},
    };
    // Each look gets a fresh gallery and row, so nothing from an earlier look is drawn; the save
    // waits for `settleLoads`, as a picture still loading would show initials.
    for (const Look& look : looks) {
        Gallery g(QSize(240, 40));
        auto* row = new AvatarRowView;
        g.host().place(row);
        row->setAttendees(look.attendees);
        row->placeFrame(QPointF(4, 4));
        g.host().show();
        settleLoads(g, *row);
        g.save(look.name, *g.host().window(), kDesktop);
    }
}

// Builds the base panel; the style also picks the state, light giving
// `panelDetectedMatchedEngagement` and dark `panelCaptureIntro`. An attendee count of zero leaves
// the list at its default, e.g. `panelFields(dark, false, 0)` is a dark capture-intro panel
// without avatars or dismiss button.
PanelOrbView::Fields panelFields(PanelStyle style, bool dismiss, std::size_t attendeeCount) {
    PanelOrbView::Fields f;
    f.panelContent.title = "Weekly product sync";
    f.panelContent.subtitle = "Zoom · Starting now";
    if (attendeeCount) f.panelContent.attendees = attendees(attendeeCount);
    f.expandedKind = ExpandedKind::ready;
    f.primaryIcon = OrbIcon::system("bolt.fill");
    f.splitButtons = inMeetingButtons();
    f.showsDismissButton = dismiss;
    f.panelStyle = style;
    f.state = style == PanelStyle::light ? OrbState::panelDetectedMatchedEngagement : OrbState::panelCaptureIntro;
    return f;
}

TEST(Gallery, Panels) {
    // One scheduler for all looks; this test never advances it, so `now()` stays where it began.
    auto scheduler = std::make_shared<ManualScheduler>();
    struct Look {
        const char* name;
        PanelOrbView::Fields fields;
        std::optional<QPointF> hover;
    };
    auto longTitle = panelFields(PanelStyle::light, true, 0);
    longTitle.panelContent.title =
        "Quarterly planning review with the whole product, design and engineering leadership group";
    auto noSubtitle = panelFields(PanelStyle::dark, false, 0);
    noSubtitle.panelContent.subtitle.reset();
    auto inMeeting = panelFields(PanelStyle::dark, false, 0);
    inMeeting.expandedKind = ExpandedKind::inMeeting;
    auto loading = panelFields(PanelStyle::light, true, 3);
    loading.isLoading = true;
    auto countdown = panelFields(PanelStyle::light, true, 4);
    countdown.state = OrbState::panelScheduledEngagementStart;
    // Starts 42 seconds after the scheduler's current time, so the countdown look is taken with 42
    // seconds to go.
    countdown.panelContent.startTime = scheduler->now() + 42;
    auto twoLineTitle = panelFields(PanelStyle::light, true, 0);
    twoLineTitle.panelContent.title = "Weekly product sync\nwith the design team";
    auto threeLineTitle = panelFields(PanelStyle::dark, true, 0);
    // Lines split by CR LF rather than a bare line feed.
    threeLineTitle.panelContent.title = "Standup\r\nPlanning\r\nRetro";
    auto emptyLine = panelFields(PanelStyle::light, false, 2);
    // A blank line between the two subtitle lines.
    emptyLine.panelContent.subtitle = "Zoom\n\nStarting now";
    auto wrapped = panelFields(PanelStyle::dark, true, 0);
    wrapped.panelContent.subtitle = "A subtitle long enough to wrap onto a second line under the title";
    // Hover points are window coordinates at mid height 64; going by the look names, x 25 lies
    // over the dismiss button and x 344 over the primary one.
    const Look looks[] = {
        {"panel-dark", panelFields(PanelStyle::dark, false, 0), {}},
        {"panel-dark-dismiss", panelFields(PanelStyle::dark, true, 0), {}},
        {"panel-light", panelFields(PanelStyle::light, false, 0), {}},
        {"panel-light-dismiss", panelFields(PanelStyle::light, true, 0), {}},
        {"panel-light-dismiss-avatars-3", panelFields(PanelStyle::light, true, 3), {}},
        {"panel-light-dismiss-avatars-20", panelFields(PanelStyle::light, true, 20), {}},
        {"panel-dark-avatars-8", panelFields(PanelStyle::dark, false, 8), {}},
        {"panel-long-title", longTitle, {}},
        {"panel-no-subtitle", noSubtitle, {}},
        {"panel-wrapped-subtitle", wrapped, {}},
        {"panel-title-line-feed", twoLineTitle, {}},
        {"panel-title-three-lines-cut", threeLineTitle, {}},
        {"panel-subtitle-empty-line-avatars", emptyLine, {}},
        {"panel-in-meeting-split", inMeeting, {}},
        {"panel-loading", loading, {}},
        {"panel-scheduled-countdown", countdown, {}},
        {"panel-dismiss-hovered", panelFields(PanelStyle::light, true, 0), QPointF(25, 64)},
        {"panel-primary-hovered", panelFields(PanelStyle::dark, true, 0), QPointF(344, 64)},
    };
    // The pointer moves only after `show`, so the hover reaches a visible widget, and `settle`
    // lets the hover response finish before the save.
    for (const Look& look : looks) {
        Gallery g(QSize(376, 128));
        auto* panel = g.host().place(new PanelOrbView(scheduler, look.fields));
        g.host().show();
        if (look.hover) g.host().moveTo(*look.hover);
        g.settle();
        g.save(look.name, *panel, kDesktop);
    }
}

TEST(Gallery, BackToBackPanels) {
    auto scheduler = std::make_shared<ManualScheduler>();
    // `startIn` is seconds from the scheduler's now; -75 means the next meeting began 75 seconds
    // ago, and 600 puts it ten minutes out, which the look name marks as too far for a countdown.
    auto fields = [&](double startIn, std::string now = "Design review", std::string next = "1:1 with Sam") {
        BackToBackPanelView::Fields f;
        f.content.currentMeetingTitle = std::move(now);
        f.content.nextMeetingTitle = std::move(next);
        f.content.nextStartTime = scheduler->now() + startIn;
        f.splitButtons = inMeetingButtons();
        return f;
    };
    auto loading = fields(30);
    loading.isLoading = true;
    struct Look {
        const char* name;
        BackToBackPanelView::Fields fields;
        std::optional<QPointF> hover;
    };
    // The hover at (350, 37) sits in the right part of the upper half of the 376×128 window, over
    // what the look name calls the top button.
    const Look looks[] = {
        {"back-to-back-countdown", fields(42), {}},
        {"back-to-back-started", fields(-75), {}},
        {"back-to-back-no-countdown", fields(600), {}},
        {"back-to-back-long-titles",
         fields(20, "Architecture deep dive into the storage layer and its replication",
                "Customer escalation follow-up with the support and account teams"),
         {}},
        {"back-to-back-empty-titles", fields(20, "", ""), {}},
        {"back-to-back-loading", loading, {}},
        {"back-to-back-top-hovered", fields(20), QPointF(350, 37)},
    };
    for (const Look& look : looks) {
        Gallery g(QSize(376, 128));
        auto* panel = g.host().place(new BackToBackPanelView(scheduler, look.fields));
        g.host().show();
        if (look.hover) g.host().moveTo(*look.hover);
        g.settle();
        g.save(look.name, *panel, kDesktop);
    }
}

// The root view over a real controller on virtual time, in a window sized
// for the state's layout and docked at the right of the host.
class RootScene {
public:
    // `scheduler_` has its in-class initializer and is built before this body runs, so the
    // controller and its `QtAnimator` share one virtual clock; docking before `show` gives the
    // first frame its final geometry.
    explicit RootScene(Gallery& g) : g_(g) {
        controller_ = OrbController::create(scheduler_, std::make_shared<QtAnimator>(scheduler_));
        root_ = g.host().place(new OrbRootView(controller_, scheduler_));
        dock();
        g.host().show();
    }
    // Drops whatever is still queued on the virtual clock when the scene ends.
    ~RootScene() { scheduler_->discardPending(); }

    // Wraps the state in a `state_update` message, lets `fill` add the rest, then docks again
    // because the new state may need a different window size before settling.
    void update(OrbState state, const std::function<void(IPCStateUpdate&)>& fill = {}) {
        IPCStateUpdate u;
        u.type = "state_update";
        u.state = state;
        if (fill) fill(u);
        controller_->handleStateUpdate(u);
        dock();
        settle();
    }
    // Half a virtual second moves the controller's timers and animator; `sendPostedEvents` with
    // `DeferredDelete` then destroys widgets released through `deleteLater`, so they are gone
    // before the next save.
    void settle() {
        scheduler_->advance(0.5);
        g_.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Sized from the layout of the current state and pushed to the right edge of the 376-pixel
    // host: a 64-pixel-wide layout lands at x 312.
    void dock() {
        const Size s = windowSize(layout(controller_->model().state));
        root_->setGeometry(376 - int(s.width), 0, int(s.width), int(s.height));
    }
    OrbRootView& root() { return *root_; }
    OrbController& controller() { return *controller_; }

private:
    Gallery& g_;
    std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
    std::shared_ptr<OrbController> controller_;
    OrbRootView* root_;
};

// Message-form twin of `inMeetingButtons`, with icons named by string.
IPCSplitButtons wireButtons() {
    IPCSplitButtons b;
    b.topIcon = "stop.fill";
    b.topTooltipText = "End meeting";
    b.bottomIcon = "waveform";
    b.bottomTooltipText = "Pause";
    return b;
}

// Takes the first `n` sample names with no other attendee fields; `n` must not exceed the number
// of sample names, since indexing is unchecked.
std::vector<IPCAttendee> wireAttendees(std::size_t n) {
    std::vector<IPCAttendee> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(IPCAttendee{sampleNames()[i], std::nullopt, std::nullopt});
    return out;
}

// Each look runs in a fresh gallery and scene, and the update is sent only for states other than
// `crescentIdle`, which is saved just as the scene is after construction.
TEST(Gallery, RootInEveryState) {
    struct Look {
        const char* name;
        OrbState state;
        std::function<void(IPCStateUpdate&)> fill;
    };
    const Look looks[] = {
        {"root-crescentIdle", OrbState::crescentIdle, {}},
        {"root-expandedReady", OrbState::expandedReady, {}},
        {"root-panelCaptureIntro", OrbState::panelCaptureIntro,
         [](IPCStateUpdate& u) {
             u.title = "Capturing Weekly product sync";
             u.subtitle = "Tarvel is taking notes";
         }},
        {"root-expandedInMeeting", OrbState::expandedInMeeting,
         [](IPCStateUpdate& u) {
             u.expandedKind = "inMeeting";
             u.splitButtons = wireButtons();
         }},
        {"root-panelConfirmEndCapture", OrbState::panelConfirmEndCapture,
         [](IPCStateUpdate& u) {
             u.title = "End capture?";
             u.subtitle = "Click stop again to end the meeting";
             u.expandedKind = "inMeeting";
             u.splitButtons = wireButtons();
         }},
        {"root-panelDetectedInstantMeeting", OrbState::panelDetectedInstantMeeting,
         [](IPCStateUpdate& u) {
             u.title = "Meeting detected";
             u.subtitle = "Zoom is using your microphone";
         }},
        {"root-panelDetectedMatchedEngagement", OrbState::panelDetectedMatchedEngagement,
         [](IPCStateUpdate& u) {
             u.title = "Weekly product sync";
             u.subtitle = "Matched from your calendar";
             u.attendees = wireAttendees(9);
         }},
        {"root-panelScheduledEngagementStart", OrbState::panelScheduledEngagementStart,
         [](IPCStateUpdate& u) {
             u.title = "Design review";
             u.subtitle = "Hidden by the countdown";
             u.startTime = "2024-01-01T00:00:42Z";
             u.attendees = wireAttendees(4);
         }},
        {"root-panelScheduledBackToBack", OrbState::panelScheduledBackToBack,
         [](IPCStateUpdate& u) {
             u.currentMeetingTitle = "Design review";
             u.nextMeetingTitle = "1:1 with Sam";
             u.nextStartTime = "2024-01-01T00:00:45Z";
             u.expandedKind = "inMeeting";
             u.splitButtons = wireButtons();
         }},
        {"root-panelScheduledBackToBack-without-content", OrbState::panelScheduledBackToBack,
         [](IPCStateUpdate& u) {
             u.title = "Next meeting soon";
             u.subtitle = "No back-to-back details";
         }},
        {"root-panelNobodyCapturing", OrbState::panelNobodyCapturing,
         [](IPCStateUpdate& u) {
             u.title = "Nobody is capturing this meeting";
             u.subtitle = "Start capturing to get notes";
         }},
    };
    for (const Look& look : looks) {
        Gallery g(QSize(376, 128));
        RootScene scene(g);
        if (look.state != OrbState::crescentIdle) scene.update(look.state, look.fill);
        g.save(look.name, *g.host().window(), kDesktop);
    }
    // crescentHover: the state the hover flag writes; the crescent looks as at rest
    // until the pointer itself is over it.
    Gallery g(QSize(376, 128));
    RootScene scene(g);
    // Sets hover through the controller's action rather than the pointer, so the first save shows
    // the state without any pointer over the view.
    scene.controller().handleAction(OrbAction::hoverChanged(true));
    scene.settle();
    g.save("root-crescentHover", *g.host().window(), kDesktop);
    // x 370 lies six pixels inside the host's right edge, where `dock` places the crescent.
    g.host().moveTo(QPointF(370, 64));
    g.settle();
    g.save("root-crescentHover-pointer-over", *g.host().window(), kDesktop);
}

// A burst of layout-alternating updates between two frames: the newest layout
// slides in at the next frame, and once settled only it is drawn.
TEST(Gallery, RootAfterABurstOfUpdates) {
    Gallery g(QSize(376, 128));
    RootScene scene(g);
    const OrbState states[] = {OrbState::expandedReady, OrbState::panelNobodyCapturing, OrbState::crescentIdle};
    // 29 updates cycle the three states; 28 % 3 is 1, so the last one is `panelNobodyCapturing`
    // titled with update 28, the layout the saves must show.
    for (int i = 0; i <= 28; ++i) {
        IPCStateUpdate u;
        u.type = "state_update";
        u.state = states[i % 3];
        u.title = "Nobody is capturing (update " + std::to_string(i) + ")";
        scene.controller().handleStateUpdate(u);
    }
    // Docks once for the final state only, as no `update` call ran in the burst.
    scene.dock();
    // One 60 Hz frame starts the slide and 0.1 s more catches it in motion.
    g.advance(1.0 / 60);
    g.advance(0.1);
    g.save("root-burst-newest-sliding-in", *g.host().window(), kDesktop);
    scene.settle();
    g.save("root-burst-settled", *g.host().window(), kDesktop);
}

TEST(Gallery, RootSlideAndShake) {
    Gallery g(QSize(376, 128));
    RootScene scene(g);
    // Settles on the expanded orb first so the slide starts from a resting view.
    scene.update(OrbState::expandedReady);
    IPCStateUpdate u;
    u.type = "state_update";
    u.state = OrbState::panelDetectedInstantMeeting;
    u.title = "Meeting detected";
    u.subtitle = "Zoom is using your microphone";
    scene.controller().handleStateUpdate(u);
    scene.dock();
    for (double t : {0.05, 0.1, 0.2}) {
        // Steps 0.05, 0.05 and 0.1 add up to each `t`, so every file name gives the total time
        // since the panel update: 0.05, 0.10 and 0.20 s.
        g.advance(t - (t > 0.05 ? (t == 0.1 ? 0.05 : 0.1) : 0));
        g.save(QString("root-slide-expanded-to-panel-%1s").arg(t, 0, 'f', 2), *g.host().window(), kDesktop);
    }
    scene.settle();
    // Settled first, so the 0.05 s frame shows the shake alone and not the tail of the slide.
    scene.controller().triggerShake();
    g.advance(0.05);
    g.save("root-shake-0.05s", *g.host().window(), kDesktop);
}

}  // namespace
}  // namespace orb::gallery

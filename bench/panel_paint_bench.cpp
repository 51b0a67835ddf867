// Painting the general panel in software: one whole frame (title, subtitle,
// eight avatars, the split buttons), and one tick of the countdown subtitle,
// which repaints only the subtitle and fetches no picture again.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <cstdlib>
#include <memory>

#include "../tests/support/ManualScheduler.h"
#include "views/AvatarRowView.h"
#include "views/PanelOrbView.h"
#include "views/kit/FrameClock.h"
#include "views/kit/ImageLoader.h"

namespace {

using namespace orb;

// Each attendee gets only a name; both optional fields stay empty, so all eight carry the same
// amount of data.
std::vector<OrbAttendee> eightAttendees() {
    const char* names[] = {"Ada Lovelace", "Alan Turing",    "Grace Hopper",  "Edsger Dijkstra",
                           "Barbara Liskov", "Donald Knuth", "Frances Allen", "Ken Thompson"};
    std::vector<OrbAttendee> out;
    for (const char* n : names) out.push_back(OrbAttendee{n, std::nullopt, std::nullopt});
    return out;
}

// With countdown set, the state becomes a scheduled start 50 scheduler units ahead; at now = 100
// the start is 150, and after BM_CountdownTick's 40 one-unit ticks it is still 10 away.
PanelOrbView::Fields generalPanel(const ManualScheduler& scheduler, bool countdown) {
    PanelOrbView::Fields f;
    f.panelContent.title = "Weekly product sync with the design team";
    f.panelContent.subtitle = "Zoom · Starting now";
    f.panelContent.attendees = eightAttendees();
    f.expandedKind = ExpandedKind::inMeeting;
    f.splitButtons = SplitButtonsModel{OrbIcon::system("stop.fill"), "End meeting", false,
                                       OrbIcon::system("pause.fill"), "Pause", false};
    f.showsDismissButton = true;
    f.panelStyle = PanelStyle::light;
    f.state = OrbState::panelDetectedMatchedEngagement;
    if (countdown) {
        f.state = OrbState::panelScheduledEngagementStart;
        f.panelContent.startTime = scheduler.now() + 50;
    }
    return f;
}

// Counts the paint events in a tree, and the area they cover outside one child.
class PaintCounter : public QObject {
public:
    // Only the widgets that exist now are filtered; children created later are neither counted nor
    // measured.
    PaintCounter(QWidget* root, QWidget* allowed) : root_(root), allowed_(allowed) {
        root->installEventFilter(this);
        for (QWidget* w : root->findChildren<QWidget*>()) w->installEventFilter(this);
    }
    int total() const { return total_; }
    long outsideArea() const { return outsideArea_; }
    bool counting = true;

protected:
    // Maps each painted region into the root's coordinates, removes the allowed child's geometry
    // rectangle, and sums what is left; a 10 by 20 leftover rectangle adds 200. Returning false
    // lets the paint still reach the widget.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (counting && e->type() == QEvent::Paint) {
            ++total_;
            auto* w = static_cast<QWidget*>(o);
            const QRegion painted = static_cast<QPaintEvent*>(e)->region().translated(w->mapTo(root_, QPoint()));
            for (const QRect& r : painted.subtracted(QRegion(allowed_->geometry()))) {
                outsideArea_ += long(r.width()) * r.height();
            }
        }
        return false;
    }

private:
    QWidget* root_;
    QWidget* allowed_;
    int total_ = 0;
    long outsideArea_ = 0;
};

// The argument is the device pixel ratio. At 2 the image is 752 by 256 physical pixels but paints
// in 376 by 128 logical units. WA_DontShowOnScreen lets show() and processEvents lay the panel out
// without a visible window.
void BM_GeneralPanelFrame(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0));
    auto scheduler = std::make_shared<ManualScheduler>();
    kit::ManualFrameClock clock;
    kit::FrameClock::Use use(clock);
    PanelOrbView panel(scheduler, generalPanel(*scheduler, false));
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    QApplication::processEvents();
    QImage frame(QSize(376, 128) * ratio, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        // Clearing each time keeps one frame's pixels from carrying into the next.
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        panel.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        // The painter is ended before the bits are read, so the render is finished and
        // DoNotOptimize keeps it from being dropped.
        p.end();
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["px_ratio"] = ratio;
    state.SetItemsProcessed(state.iterations());
    // Drops scheduled work that is still queued before the scheduler and panel go away.
    scheduler->discardPending();
}
BENCHMARK(BM_GeneralPanelFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One second of the countdown: the subtitle's text changes and only it repaints.
void BM_CountdownTick(benchmark::State& state) {
    auto scheduler = std::make_shared<ManualScheduler>();
    kit::ManualFrameClock clock;
    kit::FrameClock::Use use(clock);
    PanelOrbView panel(scheduler, generalPanel(*scheduler, true));
    panel.show();
    QApplication::processEvents();
    // The subtitle is found by its object name; its geometry is the one area where repaints do not
    // count as outside.
    QWidget* subtitle = panel.findChild<QWidget*>("PanelSubtitle");
    PaintCounter paints(&panel, subtitle);
    // A baseline, so only fetches made during the ticks are reported.
    const int fetches = kit::ImageLoader::shared().fetchCount();
    int ticks = 0;
    for (auto _ : state) {
        scheduler->advance(1);
        QApplication::processEvents();
        // Every 40 ticks the fields are reset with a fresh start time. Counting and timing are off
        // around it, so the full repaint from setFields is not charged to the ticks.
        if (++ticks == 40) {
            // Start over before the countdown's window closes.
            state.PauseTiming();
            paints.counting = false;
            panel.setFields(generalPanel(*scheduler, true));
            QApplication::processEvents();
            paints.counting = true;
            ticks = 0;
            state.ResumeTiming();
        }
    }
    // kAvgIterations divides the total paints by the iteration count, giving paints per tick.
    state.counters["paints_per_tick"] =
        benchmark::Counter(paints.total(), benchmark::Counter::kAvgIterations);
    // Pixels repainted outside the subtitle's own rectangle, over all ticks.
    state.counters["px_outside_subtitle"] = double(paints.outsideArea());
    state.counters["picture_fetches"] = kit::ImageLoader::shared().fetchCount() - fetches;
    scheduler->discardPending();
}
BENCHMARK(BM_CountdownTick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The platform is read when QApplication is constructed, so the default must be set before it;
    // a value the user already set is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Unknown command-line arguments end the run with status 1 before any benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

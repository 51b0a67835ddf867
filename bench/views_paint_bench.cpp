// The time to paint the narrow orb's views once in software (raster QImage),
// and whether frames that change nothing draw a new offscreen image.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <memory>

#include "views/CrescentOrbView.h"
#include "views/ExpandedOrbView.h"
#include "views/kit/FrameClock.h"

namespace {

using namespace orb;

kit::ManualFrameClock& frameClock() {
    static kit::ManualFrameClock clock(0);
    return clock;
}

// One paint of `view` (children included) into a reused target image.
void paintOnce(QWidget& view, QImage& target) {
    target.fill(Qt::transparent);
    QPainter p(&target);
    view.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
}

QImage targetFor(const QWidget& view, double ratio) {
    QImage image((QSizeF(view.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

void BM_PaintCrescent(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0));
    CrescentOrbView view([](OrbAction) {});
    view.show();
    QImage target = targetFor(view, ratio);
    paintOnce(view, target);  // the shells are flattened once, here
    for (auto _ : state) {
        paintOnce(view, target);
        benchmark::ClobberMemory();
    }
    state.counters["shell_images_drawn"] = view.navyShell().renderCount() + view.purpleShell().renderCount();
}
BENCHMARK(BM_PaintCrescent)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

ExpandedOrbView::Content inMeeting() {
    ExpandedOrbView::Content c;
    c.kind = ExpandedKind::inMeeting;
    SplitButtonsModel m;
    m.topIcon = OrbIcon::system("stop.fill");
    m.topTooltipText = "End meeting";
    m.bottomIcon = OrbIcon::waveform();
    m.bottomTooltipText = "Pause";
    c.splitButtons = m;
    return c;
}

// A frame of the running waveform: time moves on by 1/60 s, then one paint.
void BM_PaintExpandedSplitWithRunningWaveform(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0));
    ExpandedOrbView view(inMeeting());
    view.show();
    QApplication::processEvents();
    QImage target = targetFor(view, ratio);
    paintOnce(view, target);
    for (auto _ : state) {
        frameClock().advance(1.0 / 60);
        paintOnce(view, target);
        benchmark::ClobberMemory();
    }
    state.counters["shell_images_drawn"] = view.shell().renderCount();
}
BENCHMARK(BM_PaintExpandedSplitWithRunningWaveform)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same orb with nothing moving: the paint alone.
void BM_PaintExpandedReady(benchmark::State& state) {
    ExpandedOrbView view;
    view.show();
    QImage target = targetFor(view, 1);
    paintOnce(view, target);
    for (auto _ : state) {
        paintOnce(view, target);
        benchmark::ClobberMemory();
    }
    state.counters["shell_images_drawn"] = view.shell().renderCount();
}
BENCHMARK(BM_PaintExpandedReady)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kit::FrameClock::Use use(frameClock());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

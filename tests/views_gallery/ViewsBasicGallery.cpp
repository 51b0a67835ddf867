// Shells, panel backgrounds, buttons, the waveform, the crescent and the expanded orb.
#include <QPainter>
#include <gtest/gtest.h>

#include "views/CircleButton.h"
#include "views/CrescentOrbView.h"
#include "views/DismissButton.h"
#include "views/ExpandedOrbView.h"
#include "views/OrbShellView.h"
#include "views/PanelBackgroundView.h"
#include "views/RightSemicircleShape.h"
#include "views/WaveformIcon.h"
#include "views_gallery/Gallery.h"

namespace orb::gallery {
namespace {

// Paints a waveform icon on a purple square, as on a button face.
class WaveformHost : public QWidget {
public:
    // The icon's time source always returns the seed time, which fixes its pattern; each change
    // repaints the widget.
    explicit WaveformHost(Date seedTime) : icon_([seedTime] { return seedTime; }) {
        setFixedSize(30, 30);
        icon_.setOnChange([this] { update(); });
    }
    WaveformIcon& icon() { return icon_; }

protected:
    // Starts the icon when the widget is shown, so time advanced after `show` moves it.
    void showEvent(QShowEvent*) override { icon_.appear(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The idle button colour behind the icon, with the icon's origin at (8, 7).
        p.fillRect(rect(), toQColor(OrbColors::idleButtonColor()));
        icon_.paint(p, QPointF(8, 7));
    }

private:
    WaveformIcon icon_;
};

TEST(Gallery, Shells) {
    Gallery g;
    // Both shells are 64×128, the second 80 pixels to the right so they do not overlap; the
    // half-opacity save comes last, after both full-opacity ones.
    auto* navy = g.host().place(new OrbShellView(orbShape(RightSemicircleShape{}), OrbShellStyle::navySolid()));
    navy->resize(64, 128);
    auto* purple = g.host().place(new OrbShellView(orbShape(RightSemicircleShape{}), OrbShellStyle::purpleGradient()),
                                  QPoint(80, 0));
    purple->resize(64, 128);
    g.host().show();
    g.save("shell-navy", *navy);
    g.save("shell-purple", *purple);
    purple->setOpacity(0.5);
    g.save("shell-purple-opacity-0.5", *purple);
}

TEST(Gallery, PanelBackgrounds) {
    Gallery g(QSize(400, 300));
    auto* light = g.host().place(new PanelBackgroundView(PanelStyle::light));
    // The dark background sits 140 pixels down, below the light one, in the 400×300 gallery.
    auto* dark = g.host().place(new PanelBackgroundView(PanelStyle::dark), QPoint(0, 140));
    g.host().show();
    g.save("panel-background-light", *light, kDesktop);
    g.save("panel-background-dark", *dark, kDesktop);
}

// A button with the given icon and a fixed tooltip; looks below change loading, disabled and hover
// icon on a copy.
CircleButton::Content button(OrbIcon icon) {
    CircleButton::Content c;
    c.icon = std::move(icon);
    c.tooltipText = "Button";
    return c;
}

TEST(Gallery, CircleButtons) {
    struct Look {
        const char* name;
        CircleButton::Content content;
        bool hover;
        double after;
    };
    auto loading = button(OrbIcon::system("pause.fill"));
    loading.isLoading = true;
    auto disabled = button(OrbIcon::system("stop.fill"));
    disabled.isDisabled = true;
    // A copy of the loading content that is also disabled.
    auto both = loading;
    both.isDisabled = true;
    auto withHoverIcon = button(OrbIcon::waveform());
    withHoverIcon.hoverIcon = "pause.fill";
    // `after` is seconds of time to advance, or `Gallery::atRest` to settle fully; 0.06 s catches
    // a hover on its way.
    const Look looks[] = {
        {"circle-button-bolt", button(OrbIcon::system("bolt.fill")), false, 0},
        {"circle-button-bolt-hovered", button(OrbIcon::system("bolt.fill")), true, Gallery::atRest},
        {"circle-button-bolt-hover-halfway", button(OrbIcon::system("bolt.fill")), true, 0.06},
        {"circle-button-play", button(OrbIcon::system("play.fill")), false, 0},
        {"circle-button-checkmark", button(OrbIcon::system("checkmark")), false, 0},
        {"circle-button-calendar", button(OrbIcon::system("calendar")), false, 0},
        {"circle-button-waveform", button(OrbIcon::waveform()), false, 0.7},
        {"circle-button-waveform-hovered-pause", withHoverIcon, true, Gallery::atRest},
        {"circle-button-hover-icon-crossfade", withHoverIcon, true, 0.06},
        {"circle-button-loading-0s", loading, false, 0},
        {"circle-button-loading-0.2s", loading, false, 0.2},
        {"circle-button-disabled", disabled, false, 0},
        {"circle-button-loading-disabled", both, false, 0.1},
    };
    for (const Look& look : looks) {
        Gallery g(QSize(60, 60));
        auto* b = g.host().place(new CircleButton(look.content), QPoint(10, 10));
        g.host().show();
        // The same point for every look, with the button placed at (10, 10).
        if (look.hover) g.host().moveTo(QPointF(29, 29));
        // Exact compare against the `atRest` marker; any other value is a time to advance.
        if (look.after == Gallery::atRest) g.settle();
        else g.advance(look.after);
        g.save(look.name, *b, kDesktop);
    }
}

TEST(Gallery, DismissButton) {
    Gallery g(QSize(60, 60));
    // The dismiss callback does nothing; only its looks are saved.
    auto* d = g.host().place(new DismissButton([] {}), QPoint(10, 10));
    g.host().show();
    g.save("dismiss-button", *d, kDesktop);
    g.host().moveTo(QPointF(23, 23));
    g.settle();
    g.save("dismiss-button-hovered", *d, kDesktop);
}

TEST(Gallery, Waveform) {
    // Seed 1: burst on bar 1, stutter on bar 2.
    Gallery g(QSize(60, 60));
    auto* w = g.host().place(new WaveformHost(1704067200.01), QPoint(10, 10));
    g.host().show();
    // Saves before advancing, so frames land at 0, 0.3, 0.6, 0.9 and 1.2 s, named to one decimal.
    for (double t : {0.0, 0.3, 0.6, 0.9, 1.2}) {
        g.save(QString("waveform-seed1-%1s").arg(t, 0, 'f', 1), *w);
        g.advance(0.3);
    }
}

TEST(Gallery, Crescent) {
    Gallery g(QSize(100, 140));
    auto* c = g.host().place(new CrescentOrbView([](OrbAction) {}), QPoint(57, 16));
    g.host().show();
    // The same resting frame over three backgrounds: the desktop, the gallery's default and an
    // invalid `QColor`, which the look name marks as transparent.
    g.save("crescent-rest", *c, kDesktop);
    g.save("crescent-rest-light-desktop", *c);
    g.save("crescent-rest-transparent", *c, QColor());
    // The pointer sits inside the crescent's area, which begins at (57, 16); 0.03 s catches the
    // hover early, `settle` at its end.
    g.host().moveTo(QPointF(95, 70));
    g.advance(0.03);
    g.save("crescent-hover-0.03s", *c, kDesktop);
    g.settle();
    g.save("crescent-hovered", *c, kDesktop);
}

TEST(Gallery, ExpandedOrb) {
    SplitButtonsModel split;
    split.topIcon = OrbIcon::system("stop.fill");
    split.topTooltipText = "End meeting";
    split.bottomIcon = OrbIcon::waveform();
    split.bottomTooltipText = "Pause";
    SplitButtonsModel paused = split;
    paused.bottomIcon = OrbIcon::system("play.fill");
    SplitButtonsModel topDisabled = split;
    topDisabled.topDisabled = true;

    struct Look {
        const char* name;
        ExpandedOrbView::Content content;
        std::optional<QPointF> hover;
        double after;
    };
    // Each content holds the kind, an optional icon, optional split buttons and a loading flag, in
    // that order, going by the look names; `after` works as in the circle button looks.
    const Look looks[] = {
        {"expanded-ready", {ExpandedKind::ready, std::nullopt, std::nullopt, false}, std::nullopt, 0},
        {"expanded-ready-hovered", {ExpandedKind::ready, std::nullopt, std::nullopt, false}, QPointF(32, 64), Gallery::atRest},
        {"expanded-ready-loading", {ExpandedKind::ready, std::nullopt, std::nullopt, true}, std::nullopt, 0.3},
        {"expanded-ready-calendar", {ExpandedKind::ready, OrbIcon::system("calendar"), split, false}, std::nullopt, 0},
        {"expanded-in-meeting", {ExpandedKind::inMeeting, std::nullopt, split, false}, std::nullopt, 0.8},
        {"expanded-in-meeting-bottom-hovered", {ExpandedKind::inMeeting, std::nullopt, split, false},
         QPointF(38, 91), Gallery::atRest},
        {"expanded-in-meeting-paused", {ExpandedKind::inMeeting, std::nullopt, paused, false}, std::nullopt, 0},
        {"expanded-in-meeting-top-disabled", {ExpandedKind::inMeeting, std::nullopt, topDisabled, false},
         std::nullopt, 0.8},
        {"expanded-in-meeting-loading", {ExpandedKind::inMeeting, std::nullopt, split, true}, std::nullopt, 0.5},
        {"expanded-in-meeting-no-buttons", {ExpandedKind::inMeeting, std::nullopt, std::nullopt, false},
         std::nullopt, 0},
    };
    for (const Look& look : looks) {
        Gallery g(QSize(64, 128));
        auto* v = g.host().place(new ExpandedOrbView(look.content));
        g.host().show();
        if (look.hover) g.host().moveTo(*look.hover);
        if (look.after == Gallery::atRest) g.settle();
        else g.advance(look.after);
        g.save(look.name, *v, kDesktop);
    }
}

}  // namespace
}  // namespace orb::gallery

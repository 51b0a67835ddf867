/*
 * Keeps an OrbIcon and, only while that icon is a waveform, a WaveformIcon that follows the
 * on-screen state and passes its repaint requests to onChange_. paint draws that waveform, or
 * otherwise the named symbol in the given style.
 */
#include "views/OrbIconView.h"

#include "views/kit/Symbols.h"

namespace orb {

OrbIconView::OrbIconView(OrbIcon icon) { setIcon(std::move(icon)); }

OrbIconView::~OrbIconView() = default;

void OrbIconView::setIcon(OrbIcon icon) {
    // Read before the move: a waveform replacing a waveform keeps its object and only rebuilds it,
    // so bars on screen keep their rhythm.
    const bool wasWaveform = icon_.kind == OrbIcon::Kind::waveform && waveform_;
    icon_ = std::move(icon);
    if (icon_.kind != OrbIcon::Kind::waveform) {
        waveform_.reset();
        return;
    }
    if (wasWaveform) {
        waveform_->rebuild();
        return;
    }
    waveform_ = std::make_unique<WaveformIcon>();
    // The lambda reads onChange_ at each call, so a handler set after the waveform exists still
    // gets its requests.
    waveform_->setOnChange([this] {
        if (onChange_) onChange_();
    });
    if (onScreen_) waveform_->appear();
}

void OrbIconView::setOnScreen(bool onScreen) {
    if (onScreen == onScreen_) return;
    onScreen_ = onScreen;
    if (!waveform_) return;
    if (onScreen) waveform_->appear();
    else waveform_->disappear();
}

void OrbIconView::setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

void OrbIconView::paint(QPainter& painter, const QPointF& centre, const SymbolStyle& style) const {
    if (waveform_) {
        const QSizeF s = WaveformIcon::size();
        waveform_->paint(painter, centre - QPointF(s.width() / 2, s.height() / 2));
        return;
    }
    kit::drawSymbol(painter, QString::fromStdString(icon_.name), centre, style.pixelSize, style.weight,
                    style.color);
}

}  // namespace orb

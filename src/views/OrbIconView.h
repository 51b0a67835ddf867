#pragma once
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPointF>
#include <functional>
#include <memory>

#include "model/OrbIcon.h"
#include "views/WaveformIcon.h"

namespace orb {

// The view of an OrbIcon, drawn by the button that holds it: a named symbol
// in the button's colour, size and weight, or the animated waveform (which
// ignores them). Its host says when it is on screen.
class OrbIconView {
public:
    struct SymbolStyle {
        double pixelSize = 16;
        QFont::Weight weight = QFont::Bold;
        QColor color = Qt::white;
    };

    explicit OrbIconView(OrbIcon icon);
    ~OrbIconView();

    // The icon evaluated again: a waveform gets a new seed (bars on screen keep
    // their rhythm); another kind of icon is built anew, taking the screen state.
    void setIcon(OrbIcon icon);
    const OrbIcon& icon() const { return icon_; }

    void setOnScreen(bool onScreen);
    bool isOnScreen() const { return onScreen_; }
    // Repaint requests of the waveform.
    void setOnChange(std::function<void()> onChange);

    // Draws the icon centred on `centre`.
    void paint(QPainter& painter, const QPointF& centre, const SymbolStyle& style) const;

    // The waveform, if this is one.
    WaveformIcon* waveform() const { return waveform_.get(); }

private:
    OrbIcon icon_;
    std::unique_ptr<WaveformIcon> waveform_;
    std::function<void()> onChange_;
    bool onScreen_ = false;
};

}  // namespace orb

#pragma once
#include <QString>
#include <QWidget>

#include "views/kit/Drawing.h"

namespace orb {

// One text of a panel, drawn with the kit's text layout: verbatim, in its
// style, under an opacity of its own. Takes no pointer input; its text is its
// accessibility label.
class PanelText : public QWidget {
    Q_OBJECT
public:
    explicit PanelText(const QString& identifier, QWidget* parent = nullptr);

    // Both return whether the laid-out size changed (the parent lays out again).
    bool setText(const QString& text);
    bool setStyle(const kit::TextStyle& style, double opacity = 1);
    // The width the text may take; it wraps or truncates within it.
    bool setAvailableWidth(double width);

    const QString& text() const { return text_; }
    const kit::TextStyle& style() const { return style_; }
    double opacity() const { return opacity_; }
    // Places the text's frame (fractional points) in the parent; the widget
    // covers it, rounded outwards.
    void setFrame(const QRectF& frame);
    const QRectF& frame() const { return frame_; }

    // The size of the laid-out text, in points.
    QSizeF textSize() const { return layout_.size; }
    const kit::TextLayoutResult& layout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool relayout();

    QString text_;
    kit::TextStyle style_;
    double opacity_ = 1;
    double width_ = 0;
    QRectF frame_;

    kit::TextLayoutResult layout_;
};

}  // namespace orb

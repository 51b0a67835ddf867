#pragma once
#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "model/OrbColor.h"
#include "views/kit/Drawing.h"

namespace orb {

// How a shell is filled: one colour, or a linear gradient whose start and end
// are unit points of the rectangle the shape is drawn in.
struct OrbShellStyle {
    struct Solid {
        OrbColor color;
        bool operator==(const Solid&) const = default;
    };
    struct Stop {
        OrbColor color;
        double location = 0;
        bool operator==(const Stop&) const = default;
    };
    struct Gradient {
        std::vector<Stop> stops;
        QPointF startPoint;
        QPointF endPoint;
        bool operator==(const Gradient&) const = default;
    };

    std::variant<Solid, Gradient> fill;

    // The crescent at rest: #000637.
    static OrbShellStyle navySolid();
    // Under the pointer and expanded: top, centre and bottom palette stops,
    // from the top centre to the bottom centre.
    static OrbShellStyle purpleGradient();

    bool operator==(const OrbShellStyle&) const = default;
};

// A shape: the outline for a rectangle.
using OrbShape = std::function<QPainterPath(const QRectF&)>;

template <class S>
OrbShape orbShape(S shape) {
    return [shape](const QRectF& rect) { return shape.path(rect); };
}

// A shape filled with a style and flattened into one transparent-edged
// image, so that opacity and a glow act on the finished drawing as a whole.
// The image is drawn again only when the size, the pixel ratio or the look
// changes; opacity and the glow's offset cost nothing per frame.
class OrbShellLayer {
public:
    OrbShellLayer(OrbShape shape, OrbShellStyle style);

    void setStyle(OrbShellStyle style);
    const OrbShellStyle& style() const { return style_; }
    // The glow or shadow of the flattened image; none by default.
    void setShadow(std::optional<kit::FlattenedLayer::Shadow> shadow);

    // Draws the shell in a frame of `size` points at `topLeft`.
    void paint(QPainter& painter, const QPointF& topLeft, const QSizeF& size, double opacity);

    // The fill alone, without flattening.
    static void fill(QPainter& painter, const QRectF& rect, const OrbShape& shape,
                     const OrbShellStyle& style);

    // How often the image was drawn (to show that still frames reuse it).
    int renderCount() const { return renders_; }

private:
    OrbShape shape_;
    OrbShellStyle style_;
    kit::FlattenedLayer layer_;
    QSizeF size_;
    double ratio_ = 0;
    bool dirty_ = true;
    int renders_ = 0;
};

// The shell as a view: takes the size its parent gives it; pointer input
// passes through it.
class OrbShellView : public QWidget {
    Q_OBJECT
public:
    OrbShellView(OrbShape shape, OrbShellStyle style, QWidget* parent = nullptr);

    void setOpacity(double opacity);
    double opacity() const { return opacity_; }
    const OrbShellLayer& layer() const { return layer_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OrbShellLayer layer_;
    double opacity_ = 1;
};

QColor toQColor(const OrbColor& color);

}  // namespace orb

#pragma once
#include <QObject>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>

#include "views/kit/Animated.h"

namespace orb::kit {

// Moves a child view in from, and out to, the trailing (right) edge of its
// parent along the current animation transaction's curve (at once outside
// one). The view's layout place stays its `home`; only its drawn position
// moves. Belongs to the view.
class MoveTransition final : public QObject {
    Q_OBJECT
public:
    static MoveTransition* of(QWidget* view);

    // Places the view at `home`, starting just beyond the parent's right edge.
    void insert(QPoint home);
    // Moves the view to its home at once (a layout change that is no transition).
    void setHome(QPoint home);
    // Slides the view out beyond the right edge; then deletes it (later, on the event loop).
    void remove(std::function<void()> removed = {});

    bool isRemoving() const { return removing_; }
    double offset() const { return offset_.value(); }

private:
    explicit MoveTransition(QWidget* view);
    double distance() const;
    void apply();
    QWidget* view_;
    QPoint home_;
    Animated<double> offset_;
    bool removing_ = false;
};

}  // namespace orb::kit

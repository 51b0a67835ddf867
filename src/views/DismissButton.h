#pragma once
#include <functional>

#include "views/CircleButton.h"

namespace orb {

// The panels' close button: an 18-point rounded square with a white cross in
// a 26 × 26 square. Darkens and grows by 1.05 under the pointer, reports
// hover to nobody, always takes input; clicks count on the face's square.
class DismissButton : public FaceButton {
    Q_OBJECT
public:
    static constexpr double faceSize = 18;
    static constexpr double faceCornerRadius = 3;
    static constexpr double padding = 4;
    static constexpr double outerSize = faceSize + 2 * padding;

    explicit DismissButton(std::function<void()> action, QWidget* parent = nullptr);

    // A rebuild: only the action is given; hover stays.
    void setAction(std::function<void()> action) { action_ = std::move(action); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void clicked() override;

private:
    std::function<void()> action_;
};

}  // namespace orb

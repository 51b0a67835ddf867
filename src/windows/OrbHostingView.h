#pragma once
#include <QWidget>

namespace orb {

// Hosts the orb's view tree as the whole content of the orb window: the root
// view fills it and follows its size.
class OrbHostingView final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `rootView`.
    explicit OrbHostingView(QWidget* rootView, QWidget* parent = nullptr);

    QWidget* rootView() const { return rootView_; }

    // The first click on the orb acts at once, whatever is active: the window
    // never activates, so no click is spent on activation.
    bool acceptsFirstMouse(const QEvent*) const { return true; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* rootView_;
};

}  // namespace orb

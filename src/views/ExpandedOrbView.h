#pragma once
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/Geometry.h"
#include "model/OrbViewModel.h"
#include "views/ViewCallbacks.h"
#include "views/CircleButton.h"
#include "views/OrbShellView.h"

namespace orb {

class HairlineView;

// The expanded orb, 64 × 128: a purple half disc holding the primary button,
// or during a meeting the two split buttons with a divider between them.
// The panels show it at their right end.
class ExpandedOrbView : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewWidth = 64;
    static constexpr int viewHeight = 128;
    static constexpr double buttonOffsetX = 6;
    static constexpr double splitSpacing = 16;

    // What the parent gives at every rebuild.
    struct Content {
        ExpandedKind kind = ExpandedKind::ready;
        std::optional<OrbIcon> primaryIcon;  // none: "bolt.fill"
        std::optional<SplitButtonsModel> splitButtons;
        bool isLoading = false;
        std::string primaryTooltipText = "Meet right now";
    };

    explicit ExpandedOrbView(QWidget* parent = nullptr);
    explicit ExpandedOrbView(Content content, QWidget* parent = nullptr);
    ~ExpandedOrbView() override;

    // A rebuild: buttons that keep their place keep their own state; a kind
    // change or split buttons coming and going makes them anew.
    void setContent(Content content);
    const Content& content() const { return content_; }

    void setOnAction(OnOrbAction onAction) { onAction_ = std::move(onAction); }
    void setOnShowTooltip(OnShowTooltip onShow) {
        onShowTooltip_ = std::move(onShow);
    }
    void setOnHideTooltip(OnHideTooltip onHide) { onHideTooltip_ = std::move(onHide); }

    // The buttons now shown (null where none).
    CircleButton* primaryButton() const { return primary_.get(); }
    CircleButton* topButton() const { return top_.get(); }
    CircleButton* bottomButton() const { return bottom_.get(); }
    const OrbShellLayer& shell() const { return shell_; }
    // The divider of the in-meeting orb, drawn over the buttons (null in the ready orb).
    HairlineView* divider() const { return divider_; }

    QSize sizeHint() const override { return {viewWidth, viewHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct ButtonDeleter {
        void operator()(CircleButton* b) const;
    };
    using ButtonPtr = std::unique_ptr<CircleButton, ButtonDeleter>;

    CircleButton::Content primaryContent() const;
    CircleButton::Content splitContent(bool top) const;
    std::function<void(bool, Rect)> hoverReporter(std::string text) const;
    void place(ButtonPtr& slot, CircleButton::Content content, const char* identifier, QPoint at);
    void send(OrbAction action) const;

    Content content_;
    OrbShellLayer shell_;
    ButtonPtr primary_, top_, bottom_;
    HairlineView* divider_ = nullptr;
    OnOrbAction onAction_;
    OnShowTooltip onShowTooltip_;
    OnHideTooltip onHideTooltip_;
};

}  // namespace orb

#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QRectF>
#include <QWidget>

#include "model/Geometry.h"
#include "model/OrbViewModel.h"
#include "platform/Scheduler.h"
#include "views/ViewCallbacks.h"
#include "views/kit/Drawing.h"

namespace orb {

class AvatarRowView;
class DismissButton;
class ExpandedOrbView;
class PanelBackgroundView;
class PanelText;
namespace kit {
class PeriodicTimeline;
}

// The wide orb, 376 x 128: background, the dismiss button in the states that
// have it, a text column (title, a subtitle recomputed every second, the
// attendees) and the expanded orb at the right end. A function of its
// fields; it reports input only through the callbacks it is given.
class PanelOrbView : public QWidget {
    Q_OBJECT
public:
    using OnAction = OnOrbAction;
    using OnShowTooltip = orb::OnShowTooltip;
    using OnHideTooltip = orb::OnHideTooltip;

    struct Fields {
        PanelContentModel panelContent;
        ExpandedKind expandedKind = ExpandedKind::ready;
        std::optional<OrbIcon> primaryIcon;
        std::optional<SplitButtonsModel> splitButtons;
        bool showsDismissButton = false;
        PanelStyle panelStyle = PanelStyle::dark;
        OrbState state = OrbState::panelCaptureIntro;
        OnAction onAction;
        bool isLoading = false;
        OnShowTooltip onShowTooltip;
        OnHideTooltip onHideTooltip;
    };

    static constexpr double viewWidth = 376;
    static constexpr double viewHeight = 128;
    // The text column's box; the orb takes the rest.
    static constexpr double textBoxWidth = 312;
    static constexpr double dismissLeading = 12;
    static constexpr double textInsetWithDismiss = 54;
    static constexpr double textInsetWithoutDismiss = 32;
    static constexpr double textTrailingInset = 16;
    static constexpr double spacingWithAvatars = 8;
    static constexpr double spacingWithoutAvatars = 10;
    static constexpr double avatarTopSpace = 4;
    // Our toolkit's default spacing between a row's children (the text block
    // and the flexible space after it).
    static constexpr double defaultSpacing = 8;

    // The subtitle's ticks read wall-clock time from `scheduler`.
    PanelOrbView(std::shared_ptr<Scheduler> scheduler, Fields fields, QWidget* parent = nullptr);
    ~PanelOrbView() override;

    // A rebuild: the new fields; the fonts are looked up again and the
    // subtitle's schedule starts afresh now. Only what changed repaints.
    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }

    // The derived values, computed afresh at each use.
    QColor textColor() const;
    static QFont primaryFont();
    static QFont secondaryFont();
    kit::TextStyle titleStyle() const;
    kit::TextStyle subtitleStyle() const;
    static constexpr double subtitleOpacity = 0.8;

    // Where the text column's parts stand, in the panel's coordinates.
    struct TextLayout {
        QRectF title;
        std::optional<QRectF> subtitle;
        std::optional<QRectF> attendeeContainer;  // the 4-point space and the row
        std::optional<QRectF> avatarRow;
    };
    const TextLayout& textLayout() const { return layout_; }
    // The width the text block may take.
    double textMaxWidth() const;

private:
    void rebuild();
    void updateSubtitle(Date t);
    void relayout();

    std::shared_ptr<Scheduler> scheduler_;
    Fields fields_;
    PanelBackgroundView* background_ = nullptr;
    DismissButton* dismiss_ = nullptr;
    PanelText* title_ = nullptr;
    PanelText* subtitle_ = nullptr;
    QWidget* attendeeContainer_ = nullptr;
    AvatarRowView* avatars_ = nullptr;
    ExpandedOrbView* orb_ = nullptr;
    std::unique_ptr<kit::PeriodicTimeline> timeline_;
    TextLayout layout_;
};

}  // namespace orb

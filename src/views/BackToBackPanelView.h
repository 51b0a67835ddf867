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

class DismissButton;
class ExpandedOrbView;
class HairlineView;
class PanelBackgroundView;
class PanelText;
namespace kit {
class PeriodicTimeline;
}

// The panel of back-to-back meetings, 376 x 128 and always light: the
// dismiss button, a header with the calendar symbol, the "Now:" and "Next:"
// rows, a countdown recomputed every second, a divider behind the column,
// and the in-meeting orb at the right end.
class BackToBackPanelView : public QWidget {
    Q_OBJECT
public:
    using OnAction = OnOrbAction;
    using OnShowTooltip = orb::OnShowTooltip;
    using OnHideTooltip = orb::OnHideTooltip;

    struct Fields {
        BackToBackContentModel content;
        SplitButtonsModel splitButtons;
        OnAction onAction;
        bool isLoading = false;
        OnShowTooltip onShowTooltip;
        OnHideTooltip onHideTooltip;
    };

    static constexpr double viewWidth = 376;
    static constexpr double viewHeight = 128;
    static constexpr double textBoxWidth = 312;
    static constexpr double columnLeading = 54;
    static constexpr double columnTrailing = 16;
    static constexpr double columnTopInset = -5;
    static constexpr double columnSpacing = 6;
    static constexpr double rowGap = 10;
    static constexpr double headerSpacing = 4;
    static constexpr double dividerLeading = 54;
    static constexpr double dividerHeight = 1;
    // Our toolkit's default spacing (text column and flexible space).
    static constexpr double defaultSpacing = 8;

    BackToBackPanelView(std::shared_ptr<Scheduler> scheduler, Fields fields, QWidget* parent = nullptr);
    ~BackToBackPanelView() override;

    // A rebuild: colours and fonts read again, the countdown's schedule starts afresh now.
    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }

    static QColor headerColor();
    static QColor primaryTextColor();
    static QColor secondaryTextColor();
    static QColor dividerColor();
    static QFont headerFont();
    static QFont labelFont();
    static QFont titleFont();
    static QFont countdownFont();
    // What sizes the one-space separator of a meeting row.
    static QFont defaultFont();
    static constexpr double symbolPixelSize = 11;

    // Where the parts stand, in the panel's coordinates.
    struct Layout {
        QRectF column;
        QRectF header;
        QRectF nowRow, nowLabel, nowTitle;
        QRectF nextRow, nextLabel, nextTitle;
        std::optional<QRectF> countdown;
        QRectF divider;
    };
    const Layout& layoutFrames() const { return layout_; }
    double columnMaxWidth() const;

private:
    class HeaderRow;
    struct MeetingRow {
        PanelText* label = nullptr;
        PanelText* title = nullptr;
    };
    void rebuild();
    void updateCountdown(Date t);
    void relayout();
    QRectF layoutRow(MeetingRow& row, double top, QRectF& labelFrame, QRectF& titleFrame);

    std::shared_ptr<Scheduler> scheduler_;
    Fields fields_;
    PanelBackgroundView* background_ = nullptr;
    DismissButton* dismiss_ = nullptr;
    HairlineView* divider_ = nullptr;
    HeaderRow* header_ = nullptr;
    MeetingRow now_, next_;
    PanelText* countdown_ = nullptr;
    ExpandedOrbView* orb_ = nullptr;
    std::unique_ptr<kit::PeriodicTimeline> timeline_;
    Layout layout_;
};

}  // namespace orb

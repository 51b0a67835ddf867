#pragma once
#include <QString>
#include <QWidget>

namespace orb::kit {

// Accessibility of painted views, as AT-SPI sees them: the identifier is the
// objectName, the label the accessibleName, the hint the accessibleDescription.
void setAccessibilityIdentifier(QWidget* view, const QString& identifier);
void setAccessibilityLabel(QWidget* view, const QString& label);
void setAccessibilityHint(QWidget* view, const QString& hint);
// The element is a button (role push button, a press action that taps it).
void setAccessibilityButton(QWidget* view, bool isButton = true);
// The element and everything in it are left out.
void setAccessibilityHidden(QWidget* view, bool hidden = true);

enum class AccessibilityChildren {
    contain,  // one container element whose children stay individually accessible
    ignore,   // one element; its children are not announced
};
void setAccessibilityGrouping(QWidget* view, AccessibilityChildren children);

// Installs the accessibility factory for views that use these settings;
// the setters call it, so calling it is needed only before any of them.
void installAccessibility();

}  // namespace orb::kit

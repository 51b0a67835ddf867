/*
 * Gives marked widgets an accessibility interface driven by dynamic properties. Each
 * setAccessibility* function marks the widget, then stores its setting as a property or as the Qt
 * accessible name or description. The factory, installed once, builds a KitAccessible only for
 * marked widgets. KitAccessible reads the properties at every query: the button flag sets the role
 * and the press action, grouping 1 makes a Grouping, and grouping 2 empties the widget's children
 * and hides its descendants.
 */
#include "views/kit/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>

#include "views/kit/InteractiveView.h"

namespace orb::kit {

namespace {

constexpr const char* kButton = "orbAccessibleButton";
constexpr const char* kHidden = "orbAccessibleHidden";
constexpr const char* kGrouping = "orbAccessibleGrouping";  // 1 contain, 2 ignore
constexpr const char* kMarked = "orbAccessible";

bool flag(const QWidget* w, const char* name) { return w->property(name).toBool(); }

// A widget is hidden by its own hidden flag or by any ancestor's, but its own grouping 2 does not
// hide it; that setting hides only the widgets below it.
bool hiddenByAncestry(const QWidget* w) {
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (flag(p, kHidden)) return true;
        if (p != w && p->property(kGrouping).toInt() == 2) return true;
    }
    return false;
}

class KitAccessible final : public QAccessibleWidget {
public:
    explicit KitAccessible(QWidget* w) : QAccessibleWidget(w, roleOf(w)) {}

    // Read at every query: the settings may change after the interface exists.
    QAccessible::Role role() const override { return roleOf(widget()); }

    static QAccessible::Role roleOf(const QWidget* w) {
        if (flag(w, kButton)) return QAccessible::Button;
        if (w->property(kGrouping).toInt() == 1) return QAccessible::Grouping;
        return QAccessible::Client;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (hiddenByAncestry(widget())) s.invisible = true;
        return s;
    }

    int childCount() const override {
        if (widget()->property(kGrouping).toInt() == 2) return 0;
        return QAccessibleWidget::childCount();
    }

    QStringList actionNames() const override {
        if (flag(widget(), kButton)) return {pressAction()};
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction() && flag(widget(), kButton)) {
            // A press on a button widget that is not an InteractiveView is consumed and does
            // nothing.
            if (auto* view = qobject_cast<InteractiveView*>(widget())) view->performTap();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    // Returning null for unmarked widgets leaves them to Qt's other factories.
    if (!w || !w->property(kMarked).toBool()) return nullptr;
    return new KitAccessible(w);
}

void mark(QWidget* w) {
    installAccessibility();
    if (w->property(kMarked).toBool()) return;
    // The property is set before the query below, so an interface that the query has to create
    // comes from our factory and is kept.
    w->setProperty(kMarked, true);
    // An interface made before the widget was ours is rebuilt by our factory.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(w);
    if (existing && !dynamic_cast<KitAccessible*>(existing))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

}  // namespace

void installAccessibility() {
    // A function-local static runs its initialiser only once, even when first calls happen at the
    // same time, so the factory is installed once.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void setAccessibilityIdentifier(QWidget* view, const QString& identifier) {
    mark(view);
    view->setObjectName(identifier);
}

void setAccessibilityLabel(QWidget* view, const QString& label) {
    mark(view);
    view->setAccessibleName(label);
}

void setAccessibilityHint(QWidget* view, const QString& hint) {
    mark(view);
    view->setAccessibleDescription(hint);
}

void setAccessibilityButton(QWidget* view, bool isButton) {
    mark(view);
    view->setProperty(kButton, isButton);
}

void setAccessibilityHidden(QWidget* view, bool hidden) {
    mark(view);
    view->setProperty(kHidden, hidden);
}

void setAccessibilityGrouping(QWidget* view, AccessibilityChildren children) {
    mark(view);
    view->setProperty(kGrouping, children == AccessibilityChildren::contain ? 1 : 2);
}

}  // namespace orb::kit

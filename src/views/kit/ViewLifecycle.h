#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

namespace orb::kit {

// Appear and disappear handlers of a view: appear when it comes onto the
// screen (shown with all its ancestors), disappear when it leaves it (hidden,
// an ancestor hidden, or destroyed while shown). Each runs once per change.
class ViewLifecycle final : public QObject {
    Q_OBJECT
public:
    // Watches `view`; the watcher belongs to the view and ends with it.
    static ViewLifecycle* of(QWidget* view);

    void setOnAppear(std::function<void()> onAppear) { onAppear_ = std::move(onAppear); }
    void setOnDisappear(std::function<void()> onDisappear) { onDisappear_ = std::move(onDisappear); }
    bool isOnScreen() const { return onScreen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ViewLifecycle(QWidget* view);
    ~ViewLifecycle() override;
    void update();
    QWidget* view_;
    bool onScreen_ = false;
    std::function<void()> onAppear_, onDisappear_;
};

// Children of a parent view, one per identity: a child keeps its widget, and
// so its own state, while its identity stays in the list; a new identity gets
// a fresh widget; a vanished one is removed (by the removal hook, e.g. a
// transition, which must end with deleting it; default: delete at once).
template <class Key>
class ViewPlaces {
public:
    using Make = std::function<QWidget*(const Key&)>;
    using Remove = std::function<void(QWidget*)>;

    explicit ViewPlaces(QWidget* parent) : parent_(parent) {}

    void setRemoval(Remove remove) { remove_ = std::move(remove); }

    // Returns the children in the order of `keys`.
    std::vector<QWidget*> update(const std::vector<Key>& keys, const Make& make) {
        std::map<Key, QPointer<QWidget>> next;
        std::vector<QWidget*> out;
        for (const auto& key : keys) {
            auto it = places_.find(key);
            QWidget* w = nullptr;
            if (it != places_.end() && it->second) {
                w = it->second;
                places_.erase(it);
            } else {
                w = make(key);
                if (w && w->parentWidget() != parent_) w->setParent(parent_);
                if (w) w->show();
            }
            next[key] = w;
            out.push_back(w);
        }
        for (auto& [key, w] : places_) {
            if (!w) continue;
            if (remove_) remove_(w);
            else delete w.data();
        }
        places_ = std::move(next);
        return out;
    }

    QWidget* at(const Key& key) const {
        auto it = places_.find(key);
        return it == places_.end() ? nullptr : it->second.data();
    }

private:
    QWidget* parent_;
    std::map<Key, QPointer<QWidget>> places_;
    Remove remove_;
};

}  // namespace orb::kit

#pragma once
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orb {

namespace signaldetail {
struct SlotState {
    bool active = true;
};
}  // namespace signaldetail

// One subscription to a Signal. Disconnects when destroyed or replaced; a
// signal that is gone first leaves nothing to disconnect.
class [[nodiscard]] Connection {
public:
    Connection() = default;
    explicit Connection(std::weak_ptr<signaldetail::SlotState> slot) : slot_(std::move(slot)) {}
    Connection(Connection&& other) noexcept : slot_(std::move(other.slot_)) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { disconnect(); }

    void disconnect() {
        if (auto slot = slot_.lock()) slot->active = false;
        slot_.reset();
    }
    bool connected() const {
        auto slot = slot_.lock();
        return slot && slot->active;
    }

private:
    std::weak_ptr<signaldetail::SlotState> slot_;
};

// A change notification of one observable property; main thread only. Slots
// run in the order connected; a slot may connect or disconnect others while
// the signal is being emitted (a slot disconnected meanwhile is not called).
template <class... Args>
class Signal {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    Connection connect(std::function<void(Args...)> fn) {
        std::erase_if(slots_, [](const auto& s) { return !s->active; });
        auto slot = std::make_shared<Slot>();
        slot->fn = std::move(fn);
        slots_.push_back(slot);
        return Connection(slot);
    }

    void emit(const Args&... args) const {
        const auto snapshot = slots_;
        for (const auto& slot : snapshot)
            if (slot->active) slot->fn(args...);
    }

private:
    struct Slot : signaldetail::SlotState {
        std::function<void(Args...)> fn;
    };
    std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace orb

#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orb {

// One thread that runs posted work one item at a time, in the order posted.
//
// Work must not capture raw pointers to an object that the work itself may
// outlive: the last strong reference to the executor's owner may be dropped
// inside a work item, and then the owner (and this executor) is destroyed on
// the executor's own thread. The destructor copes with that: it lets the
// thread finish what is queued and end on its own instead of joining itself.
class SerialExecutor {
public:
    explicit SerialExecutor(std::string label);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(std::function<void()> work);

    // Runs `work` on the executor and returns when it has finished. On the
    // executor's own thread it runs at once, so that a caller already there
    // cannot wait for itself.
    void runAndWait(const std::function<void()>& work);

    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    struct State;
    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace orb

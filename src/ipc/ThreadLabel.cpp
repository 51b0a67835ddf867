/*
 * Builds thread labels from the build's reverse-DNS prefix, shortens them to names Linux accepts,
 * names the calling thread, and ends a thread without joining it from itself.
 */
#include "ipc/ThreadLabel.h"

#include <pthread.h>

#include "orb/BuildSettings.h"

namespace orb {

namespace {
constexpr std::size_t kMaxThreadNameBytes = 15;
}

std::string threadLabel(std::string_view suffix) {
    std::string label(build::kReverseDnsPrefix);
    label += suffix;
    return label;
}

std::string threadNameForLabel(std::string_view label) {
    const std::string_view prefix = build::kReverseDnsPrefix;
    // The prefix is dropped only when the label is too long and the prefix is followed by a dot. A
    // label of 15 bytes or fewer stays whole.
    if (label.size() > kMaxThreadNameBytes && label.starts_with(prefix) &&
        label.size() > prefix.size() && label[prefix.size()] == '.')
        label.remove_prefix(prefix.size() + 1);
    return std::string(label.substr(0, kMaxThreadNameBytes));
}

void joinUnlessCurrent(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

void nameCurrentThread(std::string_view label) {
    const std::string name = threadNameForLabel(label);
    pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace orb

#pragma once
#include <string>
#include <string_view>
#include <thread>

namespace orb {

// The full label of one of the server's threads: the build's reverse-DNS
// prefix followed by `suffix` (e.g. ".ipc.accept").
std::string threadLabel(std::string_view suffix);

// Linux gives a thread name 15 bytes at most, so the name drops the
// reverse-DNS prefix of a label and keeps the first 15 bytes of the rest.
std::string threadNameForLabel(std::string_view label);

// Names the calling thread after `label` (as threadNameForLabel).
void nameCurrentThread(std::string_view label);

// Ends an owner's thread: joins it, unless the owner is being destroyed on
// that very thread (its last reference dropped inside its own work), which
// cannot join itself; the thread is then detached and ends by itself.
void joinUnlessCurrent(std::thread& thread);

}  // namespace orb

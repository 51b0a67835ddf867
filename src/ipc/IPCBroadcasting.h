#pragma once
#include <string>

namespace orb {

// What the orb controller needs of the socket server: hand one complete,
// already framed line (LF included) to every connected client. The call
// posts the write to the server's own context and returns without waiting.
class IPCBroadcasting {
public:
    virtual ~IPCBroadcasting() = default;
    virtual void broadcast(std::string line) = 0;
};

}  // namespace orb

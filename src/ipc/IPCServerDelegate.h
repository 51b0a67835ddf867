#pragma once
#include <string>

namespace orb {

class IPCServer;

// What the socket server tells its owner. The server holds its delegate
// weakly and calls each of these synchronously on its own executor, before it
// goes on. A callback that wants the server to act (write to the new client,
// say) posts that request; it runs after the callback has returned. A
// callback must never wait there for work on the server's executor.
class IPCServerDelegate {
public:
    virtual ~IPCServerDelegate() = default;

    // After a successful start().
    virtual void serverDidStart() = 0;
    // At the end of every stop().
    virtual void serverDidStop() = 0;
    // The client is registered; its receive loop starts when this returns.
    virtual void serverDidAcceptClient(int fd) = 0;
    // One complete inbound line, without its LF and a trailing CR; never empty.
    virtual void server(IPCServer& server, const std::string& line, int fd) = 0;
};

}  // namespace orb

#pragma once
#include <string>

#include "wire/IPCParsedLine.h"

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

    // One complete inbound line, without its LF and a trailing CR; never
    // empty. The server calls this one for every line; unless overridden it
    // hands the line's text to server(_:line:fd:) below.
    //
    // `line` carries the line's JSON reading, made at most once: if the
    // server's process-id capture has already parsed the line, the document is
    // there; otherwise the first IPCMessageParser call given `line` makes it.
    // Dispatch with IPCMessageParser::parseType(line) and then
    // parseStateUpdate(line) or parseError(line) to parse each line once.
    // `line` and its text are valid only during the call.
    virtual void serverDidReceiveLine(IPCServer& server, const IPCParsedLine& line, int fd) {
        this->server(server, line.text(), fd);
    }

    // The same line as text alone, for delegates that read it themselves.
    // Called only by the default serverDidReceiveLine(); does nothing unless
    // overridden.
    virtual void server(IPCServer& server, const std::string& line, int fd) {
        (void)server;
        (void)line;
        (void)fd;
    }
};

}  // namespace orb

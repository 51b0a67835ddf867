#pragma once
#include "platform/LogSink.h"

namespace orb {

// "[subsystem:category] level: message", one line per message, on standard
// error, with control characters in the message escaped.
class StandardErrorLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    static std::string lineFor(const LogRecord& record);
};

}  // namespace orb

#pragma once
#include <memory>

#include "log/StandardErrorLogSink.h"
#include "platform/LogSink.h"

namespace orb {

// journald through sd-journal; a message journald does not take goes to
// standard error instead, so nothing is lost when it is not reachable.
class JournalLogSink final : public LogSink {
public:
    explicit JournalLogSink(std::string syslogIdentifier);
    void write(const LogRecord& record) override;

private:
    std::string identifier_;
    StandardErrorLogSink fallback_;
};

}  // namespace orb

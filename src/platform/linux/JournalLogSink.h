#pragma once
#include <memory>
#include <string>

#include "log/StandardErrorLogSink.h"
#include "platform/LogSink.h"

namespace orb {

// journald through sd-journal when its socket is there, each entry with the
// place of the log call that made it (CODE_FILE, CODE_LINE, CODE_FUNC);
// otherwise (or when journald refuses a message) standard error, so nothing
// is lost.
class JournalLogSink final : public LogSink {
public:
    explicit JournalLogSink(std::string syslogIdentifier);
    void write(const LogRecord& record) override;
    // Whether journald's socket was there when the sink was made.
    bool isReachable() const;
    // The MESSAGE field of a record: one line, control characters escaped.
    static std::string messageFor(const LogRecord& record);

private:
    std::string identifier_;
    bool reachable_;
    StandardErrorLogSink fallback_;
};

}  // namespace orb

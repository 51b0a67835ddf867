#include "platform/linux/JournalLogSink.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace orb {

JournalLogSink::JournalLogSink(std::string syslogIdentifier)
    : identifier_(std::move(syslogIdentifier)) {}

void JournalLogSink::write(const LogRecord& record) {
    int priority = LOG_INFO;
    switch (record.level) {
        case LogLevel::debug: priority = LOG_DEBUG; break;
        case LogLevel::info: priority = LOG_INFO; break;
        case LogLevel::error: priority = LOG_ERR; break;
    }
    int r = sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", priority,
                            "SYSLOG_IDENTIFIER=%s", identifier_.c_str(), "ORB_SUBSYSTEM=%s",
                            record.subsystem.c_str(), "ORB_CATEGORY=%s", record.category.c_str(),
                            nullptr);
    if (r < 0) fallback_.write(record);
}

}  // namespace orb

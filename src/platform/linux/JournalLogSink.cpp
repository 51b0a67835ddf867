#include "platform/linux/JournalLogSink.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include "log/LogEscaping.h"

namespace orb {

namespace {
// sd-journal drops messages silently when journald is not running, so
// reachability is decided by the socket itself.
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
}  // namespace

JournalLogSink::JournalLogSink(std::string syslogIdentifier)
    : identifier_(std::move(syslogIdentifier)),
      reachable_(::access(kJournalSocket, W_OK) == 0) {}

bool JournalLogSink::isReachable() const { return reachable_; }

std::string JournalLogSink::messageFor(const LogRecord& record) {
    // journalctl shows a message holding control characters as a blob, and a
    // newline would split one message over several lines: escaped as on
    // standard error.
    return escapeControlCharacters(record.message);
}

void JournalLogSink::write(const LogRecord& record) {
    if (!reachable_) {
        fallback_.write(record);
        return;
    }
    int priority = LOG_INFO;
    switch (record.level) {
        case LogLevel::debug: priority = LOG_DEBUG; break;
        case LogLevel::info: priority = LOG_INFO; break;
        case LogLevel::error: priority = LOG_ERR; break;
    }
    const std::string message = messageFor(record);
    int r = sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", priority,
                            "SYSLOG_IDENTIFIER=%s", identifier_.c_str(), "ORB_SUBSYSTEM=%s",
                            record.subsystem.c_str(), "ORB_CATEGORY=%s", record.category.c_str(),
                            nullptr);
    if (r < 0) fallback_.write(record);
}

}  // namespace orb

#include "platform/linux/JournalLogSink.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <array>

#include "log/LogEscaping.h"
#include "log/LogFunctionName.h"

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
    // Fields as they are: sd_journal_send's formatting drops a message's
    // trailing spaces, and the journal is to hold what standard error shows.
    const std::string fields[] = {
        "MESSAGE=" + messageFor(record),
        "PRIORITY=" + std::to_string(priority),
        "SYSLOG_IDENTIFIER=" + identifier_,
        "ORB_SUBSYSTEM=" + record.subsystem,
        "ORB_CATEGORY=" + record.category,
    };
    std::array<iovec, std::size(fields)> iov{};
    for (std::size_t i = 0; i < iov.size(); ++i)
        iov[i] = iovec{const_cast<char*>(fields[i].data()), fields[i].size()};
    const int n = static_cast<int>(iov.size());
    int r = 0;
    const LogLocation& at = record.location;
    if (at.line > 0 && at.file && *at.file) {
        // The log call's own place, as journald's CODE_* fields mean it.
        const std::string file = std::string("CODE_FILE=") + at.file;
        const std::string line = "CODE_LINE=" + std::to_string(at.line);
        const std::string function(bareFunctionName(at.function ? at.function : ""));
        r = sd_journal_sendv_with_location(file.c_str(), line.c_str(), function.c_str(), iov.data(), n);
    } else {
        // Parenthesised: the macro of that name would record this file as the place.
        r = (sd_journal_sendv)(iov.data(), n);
    }
    if (r < 0) fallback_.write(record);
}

}  // namespace orb

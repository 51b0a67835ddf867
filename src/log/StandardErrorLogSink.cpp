#include "log/StandardErrorLogSink.h"

#include <unistd.h>

#include <cerrno>

#include "log/LogEscaping.h"

namespace orb {

std::string StandardErrorLogSink::lineFor(const LogRecord& record) {
    std::string line;
    line.reserve(record.message.size() + record.subsystem.size() + record.category.size() + 12);
    line += '[';
    line += record.subsystem;
    line += ':';
    line += record.category;
    line += "] ";
    line += logLevelName(record.level);
    line += ": ";
    // One line per message, and nothing in it a terminal would obey.
    line += escapeControlCharacters(record.message);
    line += '\n';
    return line;
}

void StandardErrorLogSink::write(const LogRecord& record) {
    const std::string line = lineFor(record);
    // One write call per line keeps lines from different threads whole.
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace orb

#pragma once
#include <string>

namespace orb {

enum class LogLevel { debug, info, error };

const char* logLevelName(LogLevel level);

// One formatted diagnostic message.
struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::info;
    // The stored form: private arguments replaced by "<private>".
    std::string message;
    // Every argument shown, only when something was redacted (else empty);
    // never written to a stored log, kept for tests.
    std::string unredacted;
};

// Where the log channels write. Called from any thread; implementations
// serialise internally.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

}  // namespace orb

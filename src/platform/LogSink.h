#pragma once
#include <string>

namespace orb {

enum class LogLevel { debug, info, error };

const char* logLevelName(LogLevel level);

// Where a log call is written: the file relative to the source tree, and the
// function as the compiler names it. Static strings, valid for the process.
struct LogLocation {
    const char* file = "";
    unsigned line = 0;
    const char* function = "";
};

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
    LogLocation location;
};

// Where the log channels write. Called from any thread; implementations
// serialise internally.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

}  // namespace orb

#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/Log.h"
#include "platform/LogSink.h"

namespace orb {

// Keeps every record in memory; for tests.
class CapturingLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    // Records of one category, optionally of one level.
    std::vector<LogRecord> records(const std::string& category) const;
    // Stored-form messages of one category, in order.
    std::vector<std::string> messages(const std::string& category) const;
    bool contains(const std::string& category, LogLevel level, const std::string& message) const;
    std::size_t count(const std::string& category, LogLevel level, const std::string& message) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Installs a capturing sink for its lifetime and puts the old one back.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    CapturingLogSink& operator*() const { return *sink_; }
    CapturingLogSink* operator->() const { return sink_.get(); }

private:
    std::shared_ptr<CapturingLogSink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace orb

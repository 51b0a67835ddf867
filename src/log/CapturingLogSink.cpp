/*
 * Stores every log record in a mutex-guarded vector so tests can query records by category, level
 * and message. ScopedLogCapture installs such a sink through Log::setSink for its lifetime and
 * restores the sink it replaced.
 */
#include "log/CapturingLogSink.h"

namespace orb {

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    // A record without an unredacted form gets its message as one, so tests can read either field.
    if (records_.back().unredacted.empty()) records_.back().unredacted = record.message;
}

std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<LogRecord> CapturingLogSink::records(const std::string& category) const {
    std::lock_guard lock(mutex_);
    std::vector<LogRecord> out;
    for (const auto& r : records_)
        if (r.category == category) out.push_back(r);
    return out;
}

std::vector<std::string> CapturingLogSink::messages(const std::string& category) const {
    std::vector<std::string> out;
    // records() takes the lock and returns a copy, so this loop runs without holding it.
    for (const auto& r : records(category)) out.push_back(r.message);
    return out;
}

std::size_t CapturingLogSink::count(const std::string& category, LogLevel level,
                                    const std::string& message) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : records_)
        if (r.category == category && r.level == level && r.message == message) ++n;
    return n;
}

bool CapturingLogSink::contains(const std::string& category, LogLevel level,
                                const std::string& message) const {
    return count(category, level, message) > 0;
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CapturingLogSink>()) {
    previous_ = Log::setSink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() { Log::setSink(previous_); }

}  // namespace orb

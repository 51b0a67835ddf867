#include "log/Log.h"

#include <cstdio>
#include <mutex>

#include "log/StandardErrorLogSink.h"
#include "orb/BuildSettings.h"

namespace orb {

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::error: return "error";
    }
    return "info";
}

namespace {

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink = std::make_shared<StandardErrorLogSink>();
};

// Never destroyed: threads that are still running while the process exits
// (a receive loop, the executor) may log after main() has returned.
SinkSlot& slot() {
    static SinkSlot& s = *new SinkSlot;
    return s;
}

const LogChannel& makeChannel(const char* category) {
    return *new LogChannel(std::string(build::kProductionBundleIdentifier), category);
}

}  // namespace

const LogChannel& Log::app() {
    static const LogChannel& c = makeChannel("app");
    return c;
}
const LogChannel& Log::ipc() {
    static const LogChannel& c = makeChannel("ipc");
    return c;
}
const LogChannel& Log::window() {
    static const LogChannel& c = makeChannel("window");
    return c;
}

std::shared_ptr<LogSink> Log::setSink(std::shared_ptr<LogSink> sink) {
    if (!sink) sink = std::make_shared<StandardErrorLogSink>();
    std::lock_guard lock(slot().mutex);
    std::swap(slot().sink, sink);
    return sink;
}

std::shared_ptr<LogSink> Log::sink() {
    std::lock_guard lock(slot().mutex);
    return slot().sink;
}

void LogChannel::write(LogLevel level, std::string_view format, const LogArg* args,
                       std::size_t count, std::source_location where) const {
    FormattedLog f = formatLog(format, args, count);
    LogRecord r{subsystem_, category_, level, std::move(f.message), std::move(f.unredacted),
                LogLocation{where.file_name(), where.line(), where.function_name()}};
    // The sink is copied out so that no lock is held while it writes.
    std::shared_ptr<LogSink> s = Log::sink();
    s->write(r);
}

}  // namespace orb

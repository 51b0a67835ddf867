#pragma once
#include <memory>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include "log/LogFormat.h"
#include "platform/LogSink.h"

namespace orb {

// One channel of the diagnostic log: a subsystem and a category.
class LogChannel {
public:
    LogChannel(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    template <class... A>
    void log(LogLevel level, LogFormat<std::type_identity_t<A>...> fmt, const A&... args) const {
        const LogArg packed[] = {logdetail::toArg(args)..., LogArg{0LL}};
        write(level, fmt.text, packed, sizeof...(A), fmt.location);
    }
    template <class... A>
    void debug(LogFormat<std::type_identity_t<A>...> fmt, const A&... args) const {
        log<A...>(LogLevel::debug, fmt, args...);
    }
    template <class... A>
    void info(LogFormat<std::type_identity_t<A>...> fmt, const A&... args) const {
        log<A...>(LogLevel::info, fmt, args...);
    }
    template <class... A>
    void error(LogFormat<std::type_identity_t<A>...> fmt, const A&... args) const {
        log<A...>(LogLevel::error, fmt, args...);
    }

    // For formats chosen at run time (already checked by the caller).
    void write(LogLevel level, std::string_view format, const LogArg* args, std::size_t count,
               std::source_location where = std::source_location::current()) const;

private:
    std::string subsystem_;
    std::string category_;
};

// The three channels shared by the whole program.
struct Log {
    static const LogChannel& app();
    static const LogChannel& ipc();
    static const LogChannel& window();

    // Replaces the sink every channel writes to; returns the previous one.
    // The default sink is standard error.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);
    static std::shared_ptr<LogSink> sink();
};

}  // namespace orb

#pragma once
// printf-style log formats with os_log-like privacy markers:
//   %{public}s  %{private}s  %{public}d  %{public}ld  %d  %s  %f  %%
// The format is checked against the argument types at compile time; the
// run-time formatter never trusts it either (a mismatch prints a marker).
#include <concepts>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace orb {

enum class LogArgClass { integer, floating, text };
enum class LogPrivacy { unmarked, isPublic, isPrivate };

// Text arguments are views: a message is formatted before the call returns.
struct LogArg {
    std::variant<long long, unsigned long long, double, std::string_view> value;
};

namespace logdetail {

template <class T>
using Bare = std::remove_cvref_t<T>;

template <class T>
consteval LogArgClass classOf() {
    using U = Bare<T>;
    if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
        return LogArgClass::integer;
    } else if constexpr (std::is_floating_point_v<U>) {
        return LogArgClass::floating;
    } else {
        static_assert(std::is_convertible_v<const U&, std::string_view>,
                      "log arguments are numbers or text");
        return LogArgClass::text;
    }
}

// One conversion found in a format.
struct Spec {
    LogPrivacy privacy = LogPrivacy::unmarked;
    char conversion = 0;
    std::size_t end = 0;  // index just past the conversion
    bool valid = false;
};

// Parses the conversion starting at fmt[pos] == '%' (not "%%").
constexpr Spec parseSpec(std::string_view fmt, std::size_t pos) {
    Spec s;
    std::size_t i = pos + 1;
    if (i < fmt.size() && fmt[i] == '{') {
        std::size_t close = fmt.find('}', i);
        if (close == std::string_view::npos) return s;
        std::string_view tag = fmt.substr(i + 1, close - i - 1);
        if (tag == "public") s.privacy = LogPrivacy::isPublic;
        else if (tag == "private") s.privacy = LogPrivacy::isPrivate;
        else return s;
        i = close + 1;
    }
    while (i < fmt.size() && (fmt[i] == '-' || fmt[i] == '+' || fmt[i] == ' ' || fmt[i] == '#' ||
                              fmt[i] == '0'))
        ++i;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
    if (i < fmt.size() && fmt[i] == '.') {
        ++i;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
    }
    while (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h' || fmt[i] == 'z' || fmt[i] == 'j'))
        ++i;
    if (i >= fmt.size()) return s;
    char c = fmt[i];
    switch (c) {
        case 'd': case 'i': case 'u': case 'x': case 'X':
        case 'f': case 'g': case 'e': case 's':
            s.conversion = c;
            s.end = i + 1;
            s.valid = true;
            return s;
        default:
            return s;
    }
}

constexpr bool accepts(char conversion, LogArgClass cls) {
    switch (conversion) {
        case 's': return cls == LogArgClass::text;
        case 'f': case 'g': case 'e': return cls == LogArgClass::floating;
        default: return cls == LogArgClass::integer;
    }
}

template <class... Args>
consteval bool formatMatches(std::string_view fmt) {
    constexpr LogArgClass classes[] = {classOf<Args>()..., LogArgClass::text};
    std::size_t used = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            ++i;
            continue;
        }
        Spec s = parseSpec(fmt, i);
        if (!s.valid || used >= sizeof...(Args)) return false;
        if (!accepts(s.conversion, classes[used])) return false;
        ++used;
        i = s.end - 1;
    }
    return used == sizeof...(Args);
}

inline void invalidLogFormat() {}  // not constexpr: calling it fails compilation

template <class T>
LogArg toArg(const T& v) {
    using U = Bare<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return LogArg{static_cast<long long>(v)};
    } else if constexpr (std::is_enum_v<U>) {
        return LogArg{static_cast<long long>(v)};
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return LogArg{static_cast<long long>(v)};
    } else if constexpr (std::is_integral_v<U>) {
        return LogArg{static_cast<unsigned long long>(v)};
    } else if constexpr (std::is_floating_point_v<U>) {
        return LogArg{static_cast<double>(v)};
    } else {
        return LogArg{std::string_view(v)};
    }
}

}  // namespace logdetail

// A format text checked against Args at compile time, and the place of the
// log call it is written in: made where the call is, so the default argument
// is the caller's file, line and function.
template <class... Args>
struct LogFormat {
    template <class S>
        requires std::convertible_to<const S&, std::string_view>
    consteval LogFormat(const S& s, std::source_location where = std::source_location::current())
        : text(s), location(where) {
        if (!logdetail::formatMatches<Args...>(text)) logdetail::invalidLogFormat();
    }
    std::string_view text;
    std::source_location location;
};

// Formats at run time. Stored form: private arguments (and, as in the
// platform log, unmarked text arguments) become "<private>".
struct FormattedLog {
    std::string message;
    std::string unredacted;  // only when something was redacted
};
FormattedLog formatLog(std::string_view format, const LogArg* args, std::size_t count);

}  // namespace orb

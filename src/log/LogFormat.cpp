#include "log/LogFormat.h"

#include <cstdio>

namespace orb {

namespace {

// Renders one argument through printf with the conversion of its spec,
// choosing the C type from the argument itself, so a mismatch cannot crash.
std::string render(const logdetail::Spec& spec, std::string_view fmt, std::size_t start,
                   const LogArg& arg) {
    // Rebuild a plain printf spec: flags/width/precision, no privacy tag.
    std::string flags;
    std::size_t i = start + 1;
    if (i < fmt.size() && fmt[i] == '{') i = fmt.find('}', i) + 1;
    for (; i < spec.end - 1; ++i) {
        char c = fmt[i];
        if (c == 'l' || c == 'h' || c == 'z' || c == 'j') continue;
        flags += c;
    }
    char buf[512];
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            std::string pf = "%" + flags;
            if constexpr (std::is_same_v<V, std::string>) {
                if (spec.conversion == 's') return v;
                return v;  // text given where a number was expected
            } else if constexpr (std::is_same_v<V, double>) {
                char conv = (spec.conversion == 'e' || spec.conversion == 'g') ? spec.conversion : 'f';
                pf += conv;
                std::snprintf(buf, sizeof buf, pf.c_str(), v);
                return buf;
            } else if constexpr (std::is_same_v<V, long long>) {
                char conv = spec.conversion;
                if (conv != 'x' && conv != 'X' && conv != 'u') conv = 'd';
                pf += "ll";
                pf += conv;
                std::snprintf(buf, sizeof buf, pf.c_str(), v);
                return buf;
            } else {
                char conv = spec.conversion;
                if (conv != 'x' && conv != 'X') conv = 'u';
                pf += "ll";
                pf += conv;
                std::snprintf(buf, sizeof buf, pf.c_str(), v);
                return buf;
            }
        },
        arg.value);
}

}  // namespace

FormattedLog formatLog(std::string_view fmt, const LogArg* args, std::size_t count) {
    FormattedLog out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out.message += c;
            out.unredacted += c;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out.message += '%';
            out.unredacted += '%';
            ++i;
            continue;
        }
        logdetail::Spec spec = logdetail::parseSpec(fmt, i);
        if (!spec.valid) {
            out.message += c;
            out.unredacted += c;
            continue;
        }
        std::string text = used < count ? render(spec, fmt, i, args[used]) : "<missing>";
        ++used;
        bool redact = spec.privacy == LogPrivacy::isPrivate ||
                      (spec.privacy == LogPrivacy::unmarked && spec.conversion == 's');
        out.message += redact ? "<private>" : text;
        out.unredacted += text;
        i = spec.end - 1;
    }
    return out;
}

}  // namespace orb

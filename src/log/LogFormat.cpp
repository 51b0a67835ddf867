/*
 * Expands a format and its packed arguments into a redacted message and, once anything is
 * redacted, a second unredacted copy. formatLog walks the format, copies literal runs, turns %%
 * into %, and lets parseSpec find each conversion. Text arguments are used as views, and numbers
 * go through render. A conversion past the last argument shows "<missing>", and one that does not
 * parse leaves its '%' as literal text.
 */
#include "log/LogFormat.h"

#include <charconv>
#include <cstdio>

namespace orb {

namespace {

// Renders one argument through printf with the conversion of its spec,
// choosing the C type from the argument itself, so a mismatch cannot crash.
void render(const logdetail::Spec& spec, std::string_view fmt, std::size_t start, const LogArg& arg,
            std::string& out) {
    if (const auto* text = std::get_if<std::string_view>(&arg.value)) {
        out += *text;  // text given where a number was expected is shown as it is
        return;
    }
    std::size_t i = start + 1;
    // Skips the privacy tag; a valid spec means parseSpec already found the closing brace.
    if (i < fmt.size() && fmt[i] == '{') i = fmt.find('}', i) + 1;
    // plain holds when at most l or ll sits between the tag and the conversion, as in
    // "%{public}ld"; any flag, width or precision sends the value through printf instead.
    const bool plain = i == spec.end - 1 || (fmt[i] == 'l' && (i + 1 == spec.end - 1 ||
                                                               (fmt[i + 1] == 'l' && i + 2 == spec.end - 1)));
    const bool decimal = spec.conversion == 'd' || spec.conversion == 'i' || spec.conversion == 'u';
    char buf[512];
    if (plain && decimal) {  // the common case, without printf
        std::to_chars_result r{};
        if (const auto* s = std::get_if<long long>(&arg.value)) r = std::to_chars(buf, buf + sizeof buf, *s);
        else if (const auto* u = std::get_if<unsigned long long>(&arg.value)) r = std::to_chars(buf, buf + sizeof buf, *u);
        else r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(std::get<double>(arg.value)));
        out.append(buf, r.ptr);
        return;
    }
    // Rebuild a plain printf spec: flags/width/precision, no privacy tag.
    std::string pf = "%";
    // Length modifiers are dropped because the lambda below appends its own ll for integers and
    // none for doubles.
    for (; i < spec.end - 1; ++i) {
        char c = fmt[i];
        if (c == 'l' || c == 'h' || c == 'z' || c == 'j') continue;
        pf += c;
    }
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, double>) {
                // The conversion follows the argument's stored type, e.g. %d with a double prints
                // as %f, so printf always reads the type it is passed.
                char conv = (spec.conversion == 'e' || spec.conversion == 'g') ? spec.conversion : 'f';
                pf += conv;
                std::snprintf(buf, sizeof buf, pf.c_str(), v);
            } else if constexpr (std::is_same_v<V, long long>) {
                char conv = spec.conversion;
                // Signed values keep x, X or u; every other conversion becomes d. Unsigned values
                // keep x or X and otherwise print as u.
                if (conv != 'x' && conv != 'X' && conv != 'u') conv = 'd';
                pf += "ll";
                pf += conv;
                std::snprintf(buf, sizeof buf, pf.c_str(), v);
            } else if constexpr (std::is_same_v<V, unsigned long long>) {
                char conv = spec.conversion;
                if (conv != 'x' && conv != 'X') conv = 'u';
                pf += "ll";
                pf += conv;
                std::snprintf(buf, sizeof buf, pf.c_str(), v);
            }
        },
        arg.value);
    out += buf;
}

}  // namespace

FormattedLog formatLog(std::string_view fmt, const LogArg* args, std::size_t count) {
    FormattedLog out;
    std::size_t size = fmt.size();
    // Reserves room for the format plus every text argument; rendered numbers may still grow the
    // string.
    for (std::size_t k = 0; k < count; ++k)
        if (const auto* text = std::get_if<std::string_view>(&args[k].value)) size += text->size();
    out.message.reserve(size);

    // Built only once something is redacted: until then it equals the message.
    bool redacted = false;
    // unredacted stays empty until the first redaction copies message into it; from then on both
    // grow in step.
    auto appendBoth = [&](std::string_view shown, std::string_view full) {
        out.message += shown;
        if (redacted) out.unredacted += full;
    };

    std::size_t used = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
        const std::size_t percent = fmt.find('%', i);
        const std::string_view literal = fmt.substr(i, percent == std::string_view::npos ? percent : percent - i);
        appendBoth(literal, literal);
        if (percent == std::string_view::npos) break;
        i = percent;
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            appendBoth("%", "%");
            i += 2;
            continue;
        }
        const logdetail::Spec spec = logdetail::parseSpec(fmt, i);
        if (!spec.valid) {
            appendBoth("%", "%");
            ++i;
            continue;
        }
        std::string rendered;
        std::string_view text = "<missing>";
        if (used < count) {
            if (const auto* view = std::get_if<std::string_view>(&args[used].value)) {
                text = *view;  // no copy of text arguments
            } else {
                render(spec, fmt, i, args[used], rendered);
                text = rendered;
            }
        }
        // used advances even without an argument, so each extra conversion shows "<missing>".
        ++used;
        // Unmarked %s counts as private and unmarked numbers as public: "%s" with "abc" gives
        // "<private>" in message and "abc" in unredacted.
        const bool redact = spec.privacy == LogPrivacy::isPrivate ||
                            (spec.privacy == LogPrivacy::unmarked && spec.conversion == 's');
        if (redact && !redacted) {
            redacted = true;
            out.unredacted = out.message;
        }
        appendBoth(redact ? std::string_view("<private>") : text, text);
        i = spec.end;
    }
    return out;
}

}  // namespace orb

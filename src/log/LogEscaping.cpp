#include "log/LogEscaping.h"

#include <cstdint>

namespace orb {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
}

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when invalid.
std::size_t decodeUtf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t min;
    // Lead bytes 0xc0, 0xc1 and 0xf5 and above fall to the else branch, since they can only start
    // overlong or out-of-range sequences.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2, cp = b0 & 0x1f, min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3, cp = b0 & 0x0f, min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    // min rejects overlong forms: e.g. e0 80 80 decodes to 0, which is below 0x800. Surrogates and
    // values past 0x10ffff are refused too.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

}  // namespace

std::string escapeControlCharacters(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size();) {
        const auto c = static_cast<unsigned char>(message[i]);
        if (c < 0x80) {
            if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7f) appendByteEscape(out, c);
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = decodeUtf8(message, i, cp);
        // An invalid lead escapes only its own byte, so a valid sequence right after it still
        // decodes on the next pass.
        if (len == 0) {
            appendByteEscape(out, c);
            ++i;
        } else if (cp <= 0x9f) {
            out += "\\u00";
            out += kHex[cp >> 4];
            out += kHex[cp & 0xf];
            i += len;
        } else {
            out.append(message.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace orb

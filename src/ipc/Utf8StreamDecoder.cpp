/*
 * Validates UTF-8 one read at a time. scan() walks a buffer and reports how far it consists of
 * whole characters, and whether some sequence is ill-formed. decode() puts the bytes held back
 * from the previous call in front of the new ones, scans the result, and keeps the cut-off tail
 * for the next call.
 */
#include "ipc/Utf8StreamDecoder.h"

#include <cstdint>
#include <cstring>

namespace orb {

Utf8StreamDecoder::Scan Utf8StreamDecoder::scan(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            // No byte has its top bit set, so all eight are ASCII and skipped at once.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // RFC 3629, section 4: the second byte's range depends on the lead byte.
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (lead == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            high = 0x8F;
        } else {
            return {i, false};
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= n) return {i, true};  // a well-formed start, cut off by the end
            const unsigned char b = p[i + k];
            if (b < low || b > high) return {i, false};
            // Only the byte after the lead has a narrowed range. E0 9F is rejected because 9F is
            // below A0, while E0 A0 80 passes.
            low = 0x80;
            high = 0xBF;
        }
        i += length;
    }
    return {n, true};
}

std::optional<std::string_view> Utf8StreamDecoder::decode(std::string_view bytes) {
    std::string_view text = bytes;
    if (heldSize_ > 0) {
        joined_.assign(held_, heldSize_);
        joined_.append(bytes);
        text = joined_;
    }
    const Scan s = scan(text);
    // An invalid stream returns before the held bytes are replaced.
    if (!s.valid) return std::nullopt;
    heldSize_ = text.size() - s.complete;
    // With E2 82 held and a next read of AC 41, the joined E2 82 AC 41 scans whole, so all four
    // bytes are returned and nothing is held.
    std::memcpy(held_, text.data() + s.complete, heldSize_);
    return text.substr(0, s.complete);
}

}  // namespace orb

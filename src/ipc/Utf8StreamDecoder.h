#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orb {

// Checks a byte stream as UTF-8 (RFC 3629) one read at a time. A character
// whose bytes are split between two reads is held back after the first and
// completed by the next; any byte sequence that cannot be, or begin, a
// well-formed character (a stray continuation byte, 0xC0, 0xFF, an overlong
// form, a surrogate, a value above U+10FFFF) makes the stream invalid.
class Utf8StreamDecoder {
public:
    struct Scan {
        std::size_t complete = 0;  // bytes forming whole characters
        bool valid = true;         // false: a byte sequence that no character starts with
    };
    // Where `bytes` stops being whole UTF-8 characters. With valid set, the
    // bytes after `complete` (at most three) are the start of a character.
    static Scan scan(std::string_view bytes);

    // The text of the held-back bytes followed by `bytes`, without the
    // incomplete character at its end, or none when the stream is invalid.
    // The view stays valid until the next call (it may point into `bytes`).
    std::optional<std::string_view> decode(std::string_view bytes);

    std::size_t heldBackBytes() const { return heldSize_; }

private:
    char held_[3] = {};
    std::size_t heldSize_ = 0;
    std::string joined_;
};

}  // namespace orb

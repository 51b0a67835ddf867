#include "ipc/ClientLineBuffer.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "model/UnicodeText.h"

namespace orb {

namespace {

bool isAscii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t any = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        any |= word;
    }
    for (; n > 0; ++p, --n) any |= static_cast<unsigned char>(*p);
    return (any & 0x8080808080808080ULL) == 0;
}

std::size_t countCrLf(std::string_view text) {
    std::size_t pairs = 0;
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1))
        if (at + 1 < text.size() && text[at + 1] == '\n') ++pairs;
    return pairs;
}

// Segments `text` as if it started the whole text (callers start it at a
// cluster boundary).
unicode::CharacterSegmentation segment(std::string_view text) {
    if (text.empty()) return {};
    if (isAscii(text)) {
        // Every ASCII character is a cluster of its own, except CR LF.
        return {text.size() - countCrLf(text), text.size() - (text.ends_with("\r\n") ? 2 : 1)};
    }
    return unicode::segmentCharacters(text);
}

}  // namespace

std::size_t countGraphemeClusters(std::string_view utf8) { return segment(utf8).count; }

std::size_t ClientLineBuffer::append(std::string_view text) {
    if (text.empty()) return count_;
    const std::size_t oldEnd = text_.size();
    const bool hadText = count_ > 0;
    text_.append(text);

    const unsigned char last = hadText ? static_cast<unsigned char>(text_[oldEnd - 1]) : 0;
    if (last < 0x80 && isAscii(text)) {
        // ASCII after ASCII: only a CR LF pair, also across the join, forms a cluster of two.
        const bool joinsCr = last == '\r' && text.front() == '\n';
        count_ += text.size() - countCrLf(text) - (joinsCr ? 1 : 0);
        const std::size_t end = text_.size();
        lastCluster_ = (end - head_ >= 2 && text_[end - 1] == '\n' && text_[end - 2] == '\r')
                           ? end - 2
                           : end - 1;
        return count_;
    }
    // Re-segment from the start of the last cluster: the clusters before it stay.
    const std::size_t from = hadText ? lastCluster_ : oldEnd;
    const std::string_view fresh = std::string_view(text_).substr(from);
    const unicode::CharacterSegmentation s = segment(fresh);
    count_ = (hadText ? count_ - 1 : 0) + s.count;
    lastCluster_ = from + s.lastStart;
    // Only text longer than the bound can hold a character longer than it.
    // The owner drops the buffer once a bound is broken, so the last
    // cluster, and with it what one append segments, stays short.
    if (fresh.size() > kMaxCharacterBytes && !oversizedCharacter_) {
        if (fresh.size() - s.lastStart > kMaxCharacterBytes) {
            oversizedCharacter_ = true;
        } else {
            for (std::string_view c : unicode::characters(fresh.substr(0, s.lastStart)))
                if (c.size() > kMaxCharacterBytes) oversizedCharacter_ = true;
        }
    }
    return count_;
}

std::optional<std::string> ClientLineBuffer::extractNextMessage() {
    std::string line;
    if (!extractNextMessage(line)) return std::nullopt;
    return line;
}

bool ClientLineBuffer::extractNextMessage(std::string& line) {
    for (;;) {
        const std::size_t from = std::max(searchFrom_, head_);
        const void* found = from < text_.size()
                                ? std::memchr(text_.data() + from, '\n', text_.size() - from)
                                : nullptr;
        if (found == nullptr) {
            searchFrom_ = text_.size();
            compact();
            return false;
        }
        const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
        const std::size_t next = lf + 1;
        // Keep the count of what stays, counting whichever side is shorter
        // (both sides are whole clusters: a cluster always ends at an LF).
        const std::size_t rest = text_.size() - next;
        const std::string_view whole(text_);
        if (rest == 0) {
            count_ = 0;
        } else if (next - head_ <= rest) {
            count_ -= segment(whole.substr(head_, next - head_)).count;
        } else {
            count_ = segment(whole.substr(next)).count;
        }
        std::size_t end = lf;
        if (end > head_ && text_[end - 1] == '\r') --end;
        const std::size_t start = head_;
        head_ = next;
        searchFrom_ = next;
        if (end > start) {
            line.assign(text_, start, end - start);
            return true;
        }
    }
}

void ClientLineBuffer::compact() {
    if (head_ == 0) return;
    if (head_ >= text_.size()) {
        text_.clear();
        head_ = searchFrom_ = lastCluster_ = 0;
        return;
    }
    text_.erase(0, head_);
    searchFrom_ -= head_;
    lastCluster_ -= head_;
    head_ = 0;
}

}  // namespace orb

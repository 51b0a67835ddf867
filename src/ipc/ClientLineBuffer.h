#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orb {

// User-perceived characters (extended grapheme clusters, Unicode text
// segmentation) of valid UTF-8 text; a CR LF pair is one.
std::size_t countGraphemeClusters(std::string_view utf8);

// One client's text received after its last complete line, with the number
// of characters in it kept up to date as text is appended and lines are cut.
//
// The count costs time in proportion to what is appended, not to what is
// pending: a boundary between clusters depends only on the text before it and
// the one character after it, so appending can only change the last cluster.
// Appended text is therefore segmented together with that last cluster alone
// and the rest of the count is kept. Cutting at LF keeps the count right
// too: there is always a cluster boundary after an LF.
//
// That holds only while the last cluster stays short: one cluster can go on
// without end (a letter followed by combining marks), and each append would
// segment all of it again. So the buffer also bounds bytes: a character
// longer than kMaxCharacterBytes, or pending text longer than
// kMaxPendingBytes, puts it over its limit, which the owner treats like too
// many characters. No real text comes near either bound (the longest emoji
// sequences are tens of bytes).
class ClientLineBuffer {
public:
    static constexpr std::size_t kMaxCharacterBytes = 64 * 1024;
    static constexpr std::size_t kMaxPendingBytes = 64 * 1024 * 1024;

    // Appends valid UTF-8 text; returns the characters now pending.
    std::size_t append(std::string_view text);

    // Whether the pending text breaks a byte bound: it holds a character of
    // more than kMaxCharacterBytes, or more than kMaxPendingBytes in all.
    // Appending stays cheap either way; the owner is expected to drop the
    // buffer once this holds.
    bool exceedsByteBounds() const {
        return oversizedCharacter_ || text_.size() - head_ > kMaxPendingBytes;
    }

    // Cuts the next line at the first LF: the text before it, with one CR at
    // its end removed. Lines that are then empty are skipped. None while no
    // LF is pending; the text after the last LF stays.
    std::optional<std::string> extractNextMessage();
    // The same, into `line` (reusing its storage); false while no LF is pending.
    bool extractNextMessage(std::string& line);

    std::size_t characterCount() const { return count_; }
    std::string_view pending() const { return std::string_view(text_).substr(head_); }

private:
    void compact();

    std::string text_;
    std::size_t head_ = 0;        // pending text starts here; before it, lines already cut
    std::size_t searchFrom_ = 0;  // no LF in [head_, searchFrom_)
    std::size_t count_ = 0;       // clusters in the pending text
    std::size_t lastCluster_ = 0; // where the last pending cluster starts (when count_ > 0)
    bool oversizedCharacter_ = false;  // a character over kMaxCharacterBytes was appended
};

}  // namespace orb

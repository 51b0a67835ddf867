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
class ClientLineBuffer {
public:
    // Appends valid UTF-8 text; returns the characters now pending.
    std::size_t append(std::string_view text);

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
};

}  // namespace orb

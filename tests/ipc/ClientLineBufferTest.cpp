/*
 * Checks ClientLineBuffer against ICU. append() takes bytes and returns the running count of
 * user-perceived characters in the pending text, and extractNextMessage() cuts complete lines off
 * the front. Every count is compared with referenceCount, which segments the whole text at once,
 * so the buffer must give the same answer however the text was split between appends and however
 * many lines were already cut off. Table cases cover framing and counting, then every three-way
 * split of hard sequences, then seeded random text, and last the two byte bounds: one character
 * over 64 KiB and pending text over 64 MiB.
 */
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/ClientLineBuffer.h"

namespace orb {
namespace {

// The reference: ICU over UTF-16, the whole text at once.
std::size_t referenceCount(const std::string& utf8) {
    // ICU reports failure through this in-out code, so it has to start as U_ZERO_ERROR before the
    // first call.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Converting to UTF-16 gives the reference the whole text at once, unlike the buffer, which
    // only ever sees the pieces it was handed.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    it->setText(text);
    // Each next() after first() returns the end of one more cluster, so n ends as the cluster
    // count; empty text returns DONE at once and gives 0.
    std::size_t n = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++n;
    return n;
}

// Extracts until extractNextMessage() returns an empty optional, keeping the lines in the order
// they come out.
std::vector<std::string> drain(ClientLineBuffer& buffer) {
    std::vector<std::string> lines;
    while (auto line = buffer.extractNextMessage()) lines.push_back(*line);
    return lines;
}

// Each case appends its pieces, drains after every append, and then checks three things: the lines
// in order, the bytes left pending, and that the running count equals ICU's count of that
// remainder. For example, "only one CR is removed" turns "a\r\r\n" into the line "a\r".
TEST(ClientLineBuffer, FramingCases) {
    struct Case {
        const char* name;
        std::vector<std::string> appends;
        std::vector<std::string> lines;
        std::string pending;
    };
    const std::vector<Case> cases = {
        {"line split over two appends", {"hel", "lo\n"}, {"hello"}, ""},
        {"three lines at once, in order", {"a\nb\nc\n"}, {"a", "b", "c"}, ""},
        {"CR LF and LF both end a line", {"a\r\nb\n"}, {"a", "b"}, ""},
        {"two LFs in a row give no line", {"\n\n"}, {}, ""},
        {"CR LF alone gives no line", {"\r\n"}, {}, ""},
        {"a CR inside a line stays", {"a\rb\n"}, {"a\rb"}, ""},
        {"only one CR is removed", {"a\r\r\n"}, {"a\r"}, ""},
        {"a lone CR line is not empty", {"\r\r\n"}, {"\r"}, ""},
        {"CR and LF in separate appends", {"a\r", "\nb\n"}, {"a", "b"}, ""},
        {"text without LF stays pending", {"x\npartial"}, {"x"}, "partial"},
        {"blank lines between lines", {"\n\na\n\r\n\nb\n"}, {"a", "b"}, ""},
    };
    for (const auto& c : cases) {
        // A fresh buffer for each case, so no pending bytes or count carry over from the case
        // before.
        ClientLineBuffer buffer;
        std::vector<std::string> lines;
        for (const auto& a : c.appends) {
            buffer.append(a);
            for (auto& l : drain(buffer)) lines.push_back(l);
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(buffer.pending(), c.pending) << c.name;
        // Pending text such as "partial" must count 7 here; an empty remainder must count 0.
        EXPECT_EQ(buffer.characterCount(), referenceCount(c.pending)) << c.name;
    }
}

// The buffer's running count, the free function countGraphemeClusters and ICU must all agree. For
// example, "a\r\nb" is a, CR LF, b = 3, and three regional indicators pair the first two and leave
// one alone = 2.
TEST(ClientLineBuffer, CountsUserPerceivedCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"ASCII", "hello", 5},
        {"CR LF is one", "a\r\nb", 3},
        {"CR then CR LF", "\r\r\n", 2},
        {"combining accent", "e\xCC\x81", 1},
        {"family emoji joined by ZWJ",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
        {"two flags", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},
        {"three regional indicators", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9", 2},
        {"Hangul jamo syllable", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},
        {"keycap", "1\xEF\xB8\x8F\xE2\x83\xA3", 1},
    };
    for (const auto& c : cases) {
        ClientLineBuffer buffer;
        EXPECT_EQ(buffer.append(c.text), c.count) << c.name;
        EXPECT_EQ(countGraphemeClusters(c.text), c.count) << c.name;
        EXPECT_EQ(referenceCount(c.text), c.count) << c.name;
    }
}

// Splits between code points (what the decoder hands on).
std::vector<std::size_t> codePointStarts(const std::string& s) {
    // A byte whose top two bits are 10 continues a UTF-8 sequence; every other byte starts a code
    // point. The text's size is added last so that the starts also bound the final piece:
    // "e\xCC\x81" gives {0, 1, 3}.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}

// Each pair i <= j of code-point starts cuts the text into three appends, any of which may be
// empty. The final count must still equal ICU's count of the whole text, so a cluster cut across
// appends must be joined again: "ab\r\ncd" cut between CR and LF must still count CR LF as one.
TEST(ClientLineBuffer, CountAcrossEverySplitOfTrickySequences) {
    const std::vector<std::string> texts = {
        "ab\r\ncd",
        "e\xCC\x81\xCC\x81x",
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!",
        "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB",
        "\xD8\x80" "a",                                   // prepend, then a letter
        "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7",           // Devanagari conjunct
        "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8\xE1\x84\x80",
        "x\r",
        "\xC2\xA9\xE2\x80\x8D\xF0\x9F\x98\x80",
    };
    for (const auto& t : texts) {
        const auto starts = codePointStarts(t);
        // j starts at i, so the middle piece may be empty; i = 0 makes the first piece empty, and
        // the last start makes the final piece empty.
        for (std::size_t i = 0; i < starts.size(); ++i)
            for (std::size_t j = i; j < starts.size(); ++j) {
                ClientLineBuffer buffer;
                buffer.append(t.substr(0, starts[i]));
                buffer.append(t.substr(starts[i], starts[j] - starts[i]));
                const std::size_t n = buffer.append(t.substr(starts[j]));
                // ASSERT ends the test at the first wrong split, and the message names the two
                // byte offsets of that split.
                ASSERT_EQ(n, referenceCount(t)) << t << " split " << starts[i] << "," << starts[j];
            }
    }
}

// Random text of the characters that segmentation treats specially, appended
// in random pieces with lines cut after each piece: the running count always
// equals a full count of what is pending, and the lines come out as written.
TEST(ClientLineBuffer, RunningCountMatchesFullCountOnRandomText) {
    const std::vector<std::string> alphabet = {
        "a", "Z", " ", "\r", "\n", "\r\n",
        "\xCC\x81",          // combining acute (Extend)
        "\xE2\x80\x8D",      // ZWJ
        "\xEF\xB8\x8F",      // variation selector 16
        "\xF0\x9F\x98\x80",  // emoji
        "\xC2\xA9",          // extended pictographic
        "\xF0\x9F\x87\xAB",  // regional indicators
        "\xF0\x9F\x87\xB7",
        "\xD8\x80",          // prepend
        "\xE0\xA4\x83",      // spacing mark
        "\xE0\xA4\x95",      // Devanagari consonant
        "\xE0\xA5\x8D",      // virama
        "\xE1\x84\x80",      // Hangul L
        "\xE1\x85\xA1",      // Hangul V
        "\xE1\x86\xA8",      // Hangul T
        "\xEA\xB0\x80",      // Hangul LV
        "\x01",              // control
    };
    // A fixed seed makes every round repeatable, so a failure shows up again with the same text
    // and the same pieces.
    std::mt19937 random(20240601);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // The length counts alphabet entries, 1 to 60 of them, not bytes; entries run from 1 to 4
        // bytes.
        const int length = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];

        ClientLineBuffer buffer;
        std::vector<std::string> lines;
        const auto starts = codePointStarts(text);
        std::size_t at = 0;
        while (at < text.size()) {
            // k becomes the first start past `at`, then moves on by 0 to 4 more starts, capped at
            // the last entry (the text's end). So each piece holds at least one code point and
            // never ends inside one.
            std::size_t k = 0;
            while (starts[k] <= at) ++k;
            k = std::min(starts.size() - 1, k + static_cast<std::size_t>(random() % 5));
            buffer.append(text.substr(at, starts[k] - at));
            at = starts[k];
            // Checked both after the append and after the lines are cut, because extraction must
            // leave a count that is right for the rest, not only append.
            ASSERT_EQ(buffer.characterCount(), referenceCount(std::string(buffer.pending())))
                << "after append, text " << text;
            for (auto& l : drain(buffer)) lines.push_back(l);
            ASSERT_EQ(buffer.characterCount(), referenceCount(std::string(buffer.pending())))
                << "after cutting, text " << text;
        }
        // Expected lines: split at LF, drop one trailing CR, skip empty ones.
        std::vector<std::string> expected;
        std::size_t start = 0;
        // Splits the whole text at each LF the same way the buffer should; `start` ends just past
        // the last LF, and the tail after it is what must stay pending.
        for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
            std::string l = text.substr(start, lf - start);
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (!l.empty()) expected.push_back(l);
            start = lf + 1;
        }
        ASSERT_EQ(lines, expected) << text;
        ASSERT_EQ(buffer.pending(), text.substr(start));
    }
}

// A 20,000-byte line arrives in 4,096-byte appends. Then LF, e with an accent, and b bring the
// count to 20,000 + 1 + 1 + 1 = 20,003. Cutting the line leaves the two characters after it, and a
// further accent joins the b, so the count stays 2.
TEST(ClientLineBuffer, CountStaysRightForTheRestAfterALongLineIsCut) {
    ClientLineBuffer buffer;
    const std::string longLine(20000, 'x');
    for (std::size_t i = 0; i < longLine.size(); i += 4096) buffer.append(longLine.substr(i, 4096));
    EXPECT_EQ(buffer.characterCount(), 20000u);
    buffer.append("\ne\xCC\x81" "b");
    EXPECT_EQ(buffer.characterCount(), 20003u);
    auto line = buffer.extractNextMessage();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, longLine);
    EXPECT_FALSE(buffer.extractNextMessage());
    EXPECT_EQ(buffer.characterCount(), 2u);
    EXPECT_EQ(buffer.append("\xCC\x81"), 2u);  // joins the b
    EXPECT_EQ(buffer.pending(), "e\xCC\x81" "b\xCC\x81");
}

// --- byte bounds ------------------------------------------------------------

const std::string kAcute = "\xCC\x81";  // U+0301, a combining mark: 2 bytes

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    // Reserving the final size up front keeps the many appends from growing the string again and
    // again.
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Joins by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view piece : pieces) out += piece;
    return out;
}

// Appends `text` in pieces of about `size` bytes, never splitting a code point.
std::size_t appendInPieces(ClientLineBuffer& buffer, const std::string& text, std::size_t size) {
    // Each append returns the running count of everything pending, so the last return is the count
    // for the whole text when no LF has been extracted.
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.size(), at + size);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        // After the loop above, `end` never falls inside a code point, so a piece may run up to 3
        // bytes past `size`.
        count = buffer.append(std::string_view(text).substr(at, end - at));
        at = end;
    }
    return count;
}

// A single character of exactly 65,536 bytes is allowed, and one byte more sets
// exceedsByteBounds(). "a" plus 32,767 accents is 1 + 65,534 = 65,535 bytes; the two-byte letter
// plus 32,767 accents is 65,536; "a" plus 32,768 accents is 65,537. Text around it still counts:
// "ab", the big character, "cd" and LF make 6 characters, and without LF 5. Many short characters
// of 65,538 bytes in all stay within the bound, because no single character is over it.
TEST(ClientLineBuffer, ACharacterOfMoreThan64KiBBreaksTheByteBound) {
    const std::string at65535 = joined({"a", repeated(kAcute, 32767)});
    const std::string at65536 = joined({"\xC3\xA9", repeated(kAcute, 32767)});  // é and marks
    const std::string at65537 = joined({"a", repeated(kAcute, 32768)});
    ASSERT_EQ(at65535.size(), 65535u);
    ASSERT_EQ(at65536.size(), 65536u);
    ASSERT_EQ(at65537.size(), 65537u);
    struct Case {
        const char* name;
        std::string text;
        std::size_t pieceSize;
        std::size_t characters;
        bool exceeds;
    };
    const std::vector<Case> cases = {
        {"65,535 bytes in reads", at65535, 4096, 1, false},
        {"65,536 bytes: exactly the bound", at65536, 4096, 1, false},
        {"65,537 bytes in reads", at65537, 4096, 1, true},
        {"65,537 bytes, then more text in the same read", joined({"ab", at65537, "cd\n"}), 4096, 6, true},
        {"65,537 bytes inside one append", joined({"ab", at65537, "cd"}), 1 << 20, 5, true},
        {"65,537 bytes of many short characters", repeated("\xC3\xA9", 32769), 4096, 32769, false},
        {"65,536 bytes then a new character", at65536 + "x", 4096, 2, false},
    };
    for (const auto& c : cases) {
        ClientLineBuffer buffer;
        EXPECT_EQ(appendInPieces(buffer, c.text, c.pieceSize), c.characters) << c.name;
        EXPECT_EQ(buffer.exceedsByteBounds(), c.exceeds) << c.name;
    }
}

// Each character is "a" plus 40 two-byte accents = 81 bytes. 64 MiB / 81 = 828,504 whole
// characters, filling 67,108,824 bytes, and the 40 bytes left are single 'x' characters. So the
// count is 828,544, far below a million, and only the byte bound can trip when one more byte
// arrives.
TEST(ClientLineBuffer, PendingTextOf64MiBIsTheByteBound) {
    // Characters of 81 bytes: 64 MiB of them are far fewer than a million.
    const std::string character = joined({"a", repeated(kAcute, 40)});
    constexpr std::size_t kBound = 64u << 20;
    const std::size_t whole = kBound / character.size();
    std::string text = repeated(character, whole);
    text.append(kBound - text.size(), 'x');
    ASSERT_EQ(text.size(), kBound);

    ClientLineBuffer buffer;
    // Each filler 'x' is one character, so the count is the whole characters plus the remainder of
    // the bound divided by 81.
    EXPECT_EQ(appendInPieces(buffer, text, 32 * 1024), whole + kBound % character.size());
    EXPECT_FALSE(buffer.exceedsByteBounds());
    buffer.append("y");
    EXPECT_TRUE(buffer.exceedsByteBounds());
}

}  // namespace
}  // namespace orb

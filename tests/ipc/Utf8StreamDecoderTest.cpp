/*
 * Feeds a streaming UTF-8 decoder in pieces and checks three things: it returns whole characters,
 * it holds back the bytes of a character cut at the end of a read, and it rejects malformed
 * sequences. Valid input comes from kCharacters, either split at every byte position or fed one
 * byte at a time. Each invalid case is a series of reads whose final read must fail. scan() is
 * also tested directly for where an incomplete trailing character begins.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/Utf8StreamDecoder.h"

namespace orb {
namespace {

// One character of every encoded length, and the edges of RFC 3629's table.
const std::vector<std::string> kCharacters = {
    "a",
    "\xC2\x80",          // U+0080
    "\xC3\xA9",          // é
    "\xDF\xBF",          // U+07FF
    "\xE0\xA0\x80",      // U+0800
    "\xE2\x82\xAC",      // €
    "\xED\x9F\xBF",      // U+D7FF, the last before the surrogates
    "\xEE\x80\x80",      // U+E000, the first after them
    "\xEF\xBF\xBD",      // U+FFFD
    "\xF0\x90\x80\x80",  // U+10000
    "\xF0\x9F\x98\x80",  // 😀
    "\xF4\x8F\xBF\xBF",  // U+10FFFF
};

TEST(Utf8StreamDecoder, CharacterSplitAtAnyByteIsHeldBackAndCompleted) {
    for (const auto& c : kCharacters) {
        const std::string text = "x" + c + "y";
        // `cut` runs from 0 up to and including text.size(), so an empty first read and an empty
        // second read are both covered.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            Utf8StreamDecoder decoder;
            auto first = decoder.decode(std::string_view(text).substr(0, cut));
            ASSERT_TRUE(first) << c << " cut " << cut;
            std::string got(*first);
            // Only bytes inside the character are held back.
            const std::size_t inside = (cut > 1 && cut < 1 + c.size()) ? cut - 1 : 0;
            EXPECT_EQ(decoder.heldBackBytes(), inside) << c << " cut " << cut;
            auto second = decoder.decode(std::string_view(text).substr(cut));
            ASSERT_TRUE(second) << c << " cut " << cut;
            got += *second;
            EXPECT_EQ(got, text);
            EXPECT_EQ(decoder.heldBackBytes(), 0u);
        }
    }
}

TEST(Utf8StreamDecoder, ByteAtATimeGivesTheTextBack) {
    std::string text;
    for (const auto& c : kCharacters) text += c + "\n";
    Utf8StreamDecoder decoder;
    std::string got;
    for (char b : text) {
        // Each byte is its own read, so every multi-byte character is held back and completed
        // across several calls.
        auto piece = decoder.decode(std::string_view(&b, 1));
        ASSERT_TRUE(piece);
        got += *piece;
    }
    EXPECT_EQ(got, text);
}

TEST(Utf8StreamDecoder, LongAsciiAndMixedTextPassThrough) {
    std::string text(10000, 'q');
    text += "\xE2\x82\xAC tail \xF0\x9F\x98\x80";
    Utf8StreamDecoder decoder;
    auto out = decoder.decode(text);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, text);
}

TEST(Utf8StreamDecoder, InvalidSequencesAreRejected) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;  // the last one is rejected
    };
    const std::vector<Case> cases = {
        {"lone continuation byte", {"ab\x80"}},
        {"continuation byte at the start of a read", {"ab", "\xBF"}},
        {"0xFF", {"\xFF"}},
        {"0xFE", {"ok\xFE"}},
        {"0xC0 (always overlong)", {"\xC0\x80"}},
        {"0xC1 (always overlong)", {"\xC1\xBF"}},
        {"overlong three bytes", {"\xE0\x80\x80"}},
        {"overlong three bytes, cut after two", {"\xE0\x9F"}},
        {"surrogate", {"\xED\xA0\x80"}},
        {"surrogate, cut after two", {"\xED\xBF"}},
        {"overlong four bytes", {"\xF0\x8F\xBF\xBF"}},
        {"above U+10FFFF", {"\xF4\x90\x80\x80"}},
        {"0xF5 lead", {"\xF5\x80\x80\x80"}},
        {"missing continuation", {"\xC3" "A"}},
        {"held-back start, then no continuation", {"\xE2\x82", "A"}},
        {"held-back start, then a new lead byte", {"\xF0\x9F\x98", "\xF0\x9F\x98\x80"}},
    };
    for (const auto& c : cases) {
        Utf8StreamDecoder decoder;
        // Every read but the last must succeed, so a case that starts a character in an earlier
        // read tests rejection against the held-back bytes.
        for (std::size_t i = 0; i + 1 < c.reads.size(); ++i)
            ASSERT_TRUE(decoder.decode(c.reads[i])) << c.name;
        EXPECT_FALSE(decoder.decode(c.reads.back())) << c.name;
    }
}

TEST(Utf8StreamDecoder, ScanStopsBeforeAnIncompleteTail) {
    // Three ASCII bytes followed by the first three bytes of the four-byte emoji in kCharacters
    // give a valid result with only the first 3 bytes complete.
    const auto s = Utf8StreamDecoder::scan("abc\xF0\x9F\x98");
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.complete, 3u);
    // A byte that is not a continuation after a lead byte makes the whole scan invalid, instead of
    // just ending the complete part early.
    const auto bad = Utf8StreamDecoder::scan("abc\xF0\x9F" "d");
    EXPECT_FALSE(bad.valid);
}

}  // namespace
}  // namespace orb

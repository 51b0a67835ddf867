/*
 * Segments UTF-8 text into grapheme clusters with a per-thread ICU character break iterator,
 * falling back to code points when ICU has no data. Counting, splitting and prefix helpers all sit
 * on one visitor, eachCharacter. Upper-casing goes through an ICU UnicodeString in the root
 * locale. Trimming works on code points rather than clusters, in one forward pass that records
 * where the first kept code point starts and where the last one ends.
 */
#include "model/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace orb::unicode {
namespace {

// A character break iterator is costly to make and not shareable between
// threads: one per thread, made on first use. Null if ICU has no data.
icu::BreakIterator* characterIterator() {
    // On failure the pointer is reset so that callers see null and take the fallback; the
    // initialiser runs once per thread, so a failure is not retried on that thread.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

// Calls `visit(start, end)` with the byte range of each character in turn
// until it returns false.
template <typename Visit>
void eachCharacter(std::string_view utf8, Visit visit) {
    icu::BreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    if (it != nullptr) {
        // The iterator's boundaries are byte offsets into utf8, which is what lets the callers
        // slice the view directly.
        utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
        if (U_SUCCESS(status)) it->setText(&text, status);
    }
    if (it != nullptr && U_SUCCESS(status)) {
        std::size_t start = static_cast<std::size_t>(it->first());
        for (int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
            const auto end = static_cast<std::size_t>(next);
            if (!visit(start, end)) break;
            start = end;
        }
    } else {
        // Without segmentation data, fall back to code points.
        const auto length = static_cast<int32_t>(utf8.size());
        for (int32_t i = 0; i < length;) {
            const int32_t start = i;
            // U8_FWD_1 steps over one code point, or over a single byte of a malformed sequence,
            // so each iteration advances.
            U8_FWD_1(utf8.data(), i, length);
            if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(i))) break;
        }
    }
    utext_close(&text);
}

bool isNotAlphanumeric(char32_t c) {
    // A code point is kept only if it is a letter, a mark or a number: "--ab1!" trims to "ab1".
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0;
}

bool isWhiteSpaceOrNewline(char32_t c) {
    // Tab through carriage return and U+0085 are controls, not separators, so they are tested
    // before the category check.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    eachCharacter(utf8, [&](std::size_t, std::size_t) { return ++count, true; });
    return count;
}

CharacterSegmentation segmentCharacters(std::string_view utf8) {
    CharacterSegmentation s;
    eachCharacter(utf8, [&](std::size_t start, std::size_t) {
        ++s.count;
        s.lastStart = start;
        return true;
    });
    return s;
}

std::vector<std::string_view> characters(std::string_view utf8) {
    std::vector<std::string_view> out;
    eachCharacter(utf8, [&](std::size_t start, std::size_t end) {
        out.push_back(utf8.substr(start, end - start));
        return true;
    });
    return out;
}

std::string_view leadingCharacters(std::string_view utf8, std::size_t count) {
    std::size_t seen = 0;
    // stop is the end of the last visited character, so a count of 0 or an empty input gives an
    // empty view; "héllo" with a count of 2 gives "hé", three bytes.
    std::size_t stop = 0;
    if (count > 0) {
        eachCharacter(utf8, [&](std::size_t, std::size_t end) {
            stop = end;
            // Returning false after the count-th character ends the walk without segmenting the
            // rest.
            return ++seen < count;
        });
    }
    return utf8.substr(0, stop);
}

std::string upperCased(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toUpper(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string_view trimming(std::string_view utf8, bool (*drop)(char32_t)) {
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t first = -1;
    int32_t lastEnd = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(utf8.data(), i, length, c);
        // Malformed bytes arrive as a negative value and are tested as U+FFFD, so a predicate that
        // keeps U+FFFD keeps them too.
        if (!drop(c < 0 ? 0xFFFD : static_cast<char32_t>(c))) {
            if (first < 0) first = start;
            lastEnd = i;
        }
    }
    if (first < 0) return utf8.substr(0, 0);
    // Code points between the first and last kept ones stay whatever they are: "  a b  " trims to
    // "a b".
    return utf8.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(lastEnd - first));
}

std::string_view trimmingNonAlphanumerics(std::string_view utf8) {
    return trimming(utf8, isNotAlphanumeric);
}

std::string_view trimmingWhiteSpaceAndNewlines(std::string_view utf8) {
    return trimming(utf8, isWhiteSpaceOrNewline);
}

}  // namespace orb::unicode

/*
 * Decodes bytes that may not be UTF-8, for printing and for a round trip through QString.
 * visible_text and word_from_system share one loop: decode_one gives the length of a sequence, and
 * on 0 a single byte is escaped and decoding starts again at the next, so a damaged sequence does
 * not swallow the text after it. system_bytes undoes word_from_system, and quoted chains
 * system_bytes and visible_text for messages.
 */
#include "plain_text.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace ombriva {

namespace {

// The code point of the UTF-8 sequence at the start of text and its length in bytes, or a length of 0 when the
// first byte starts no well-formed sequence (overlong forms, surrogates and values past U+10FFFF are not).
std::size_t decode_one(std::string_view text, char32_t &code)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // text must not be empty, as its first byte is read unchecked.
    const std::uint8_t first = byte(0);
    if (first < 0x80) {
        code = first;
        return 1;
    }
    std::size_t length = 0;
    char32_t lowest = 0;
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could begin nothing but overlong forms,
    // and 0xF5 and up would pass U+10FFFF, so these start no sequence.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        code = first & 0x1FU;
        lowest = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        code = first & 0x0FU;
        lowest = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        code = first & 0x07U;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
        // U+00E9.
        code = (code << 6U) | (byte(i) & 0x3FU);
    }
    // lowest catches overlong forms that the first byte lets through, such as E0 80 80; the
    // surrogate test catches ED A0 80, which would be U+D800.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string hex_escape(const char *format, unsigned value)
{
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), format, value);
    return text.data();
}

// code must be at most U+10FFFF and no surrogate, which would be encoded as it stands;
// system_bytes sorts those out first. U+20AC gives E2 82 AC.
void append_utf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0U | (code >> 6U));
        out += static_cast<char>(0x80U | (code & 0x3FU));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0U | (code >> 12U));
        out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (code & 0x3FU));
    } else {
        out += static_cast<char>(0xF0U | (code >> 18U));
        out += static_cast<char>(0x80U | ((code >> 12U) & 0x3FU));
        out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (code & 0x3FU));
    }
}

// Lone surrogates that stand for the bytes 0x80 to 0xFF.
constexpr char16_t ESCAPED_BYTE_BASE = 0xDC00;

} // namespace

std::string visible_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t code = 0;
        const std::size_t length = decode_one(text, code);
        if (length == 0) {
            out += hex_escape("\\x%02x", static_cast<std::uint8_t>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        // Line feeds and tabs are C0 controls too and come out as \x0a and \x09.
        if (code < 0x20 || code == 0x7F)
            out += hex_escape("\\x%02x", static_cast<unsigned>(code));
        else if (code >= 0x80 && code <= 0x9F)
            out += hex_escape("\\u%04x", static_cast<unsigned>(code));
        else
            out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

QString word_from_system(std::string_view bytes)
{
    QString word;
    word.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        char32_t code = 0;
        const std::size_t length = decode_one(bytes, code);
        if (length == 0) {
            // Bytes below 0x80 decode by themselves, so the ones here are 0x80 to 0xFF: 0xFF
            // becomes U+DCFF. decode_one refuses encoded surrogates, so a lone one in the word
            // stands for a byte.
            word += QChar(static_cast<char16_t>(ESCAPED_BYTE_BASE + static_cast<std::uint8_t>(bytes.front())));
            bytes.remove_prefix(1);
            continue;
        }
        const char32_t one[] = {code};
        word += QString::fromUcs4(one, 1);
        bytes.remove_prefix(length);
    }
    return word;
}

std::string system_bytes(const QString &word)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(word.size()));
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char16_t unit = word.at(i).unicode();
        // Pairs must be tested first: U+1F480 is D83D DC80, and its second half would otherwise be
        // taken for the escaped byte 0x80.
        if (QChar::isHighSurrogate(unit) && i + 1 < word.size() && QChar::isLowSurrogate(word.at(i + 1).unicode())) {
            append_utf8(bytes, QChar::surrogateToUcs4(unit, word.at(i + 1).unicode()));
            ++i;
        } else if (unit >= ESCAPED_BYTE_BASE + 0x80 && unit <= ESCAPED_BYTE_BASE + 0xFF) {
            bytes += static_cast<char>(unit - ESCAPED_BYTE_BASE);
        } else if (QChar::isSurrogate(unit)) {
            // The surrogates left here stand for no byte and have no UTF-8 form, so U+FFFD takes
            // their place.
            append_utf8(bytes, 0xFFFD);
        } else {
            append_utf8(bytes, unit);
        }
    }
    return bytes;
}

std::string quoted(const QString &word)
{
    std::string text(1, '\'');
    // Going back to bytes first makes an escaped byte show as \xff.
    text += visible_text(system_bytes(word));
    text += '\'';
    return text;
}

} // namespace ombriva

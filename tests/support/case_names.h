#pragma once

// Names the cases of a table from the cases themselves, for INSTANTIATE_TEST_SUITE_P:
//
//   INSTANTIATE_TEST_SUITE_P(Lists, DrawTable, testing::Values(...), ombriva_test::named_cases(&DrawCase::what));
//
// A test name may hold only ASCII letters and digits, so case_name turns any text into one that still
// reads as the text and stays distinct for distinct texts: "a draw of 0" becomes "ADrawOf0", "-0.5"
// becomes "Minus0Dot5", " 1 000" becomes "Blank1Blank000".

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ombriva_test {

namespace case_names_detail {

inline bool is_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

inline std::string hex(std::uint32_t value, int digits)
{
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    std::string out(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[static_cast<size_t>(i)] = HEX_DIGITS[value & 0xF];
    return out;
}

inline const char *ascii_name(char c)
{
    switch (c) {
    case ' ':
        return "Blank";
    case '\t':
        return "Tab";
    case '\n':
        return "Lf";
    case '\r':
        return "Cr";
    case '+':
        return "Plus";
    case '-':
        return "Minus";
    case '.':
        return "Dot";
    case ',':
        return "Comma";
    case ':':
        return "Colon";
    case ';':
        return "Semicolon";
    case '/':
        return "Slash";
    case '\\':
        return "Backslash";
    case '_':
        return "Underscore";
    case '"':
        return "Quote";
    case '\'':
        return "Apostrophe";
    case '*':
        return "Star";
    case '?':
        return "Question";
    case '<':
        return "Less";
    case '>':
        return "Greater";
    case '|':
        return "Bar";
    case '[':
        return "OpenBracket";
    case ']':
        return "CloseBracket";
    case '{':
        return "OpenBrace";
    case '}':
        return "CloseBrace";
    default:
        return nullptr;
    }
}

// The length of the UTF-8 sequence at text[i] and its code point; 0 when the bytes are no sequence.
inline size_t utf8_at(std::string_view text, size_t i, std::uint32_t &code)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || i + length > text.size() || lead >= 0xF5)
        return 0;
    code = lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

} // namespace case_names_detail

// ASCII letters and digits stay; a single blank between words goes and the next word starts with a
// capital (a blank between two digits stays, as "Blank"); every other character is spelled by its name,
// a code point beyond ASCII as "U" and four or more hex digits, a byte of no UTF-8 sequence as "X" and
// two. The first letter is a capital; an empty text is "Empty".
inline std::string case_name(std::string_view text)
{
    using namespace case_names_detail;
    std::string name;
    bool capital = true;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (is_alnum(c)) {
            name += capital && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            capital = false;
            ++i;
            continue;
        }
        capital = true;
        const bool between_words = i > 0 && i + 1 < text.size() && is_alnum(text[i - 1]) && is_alnum(text[i + 1]) &&
                                   !(is_digit(text[i - 1]) && is_digit(text[i + 1]));
        if (c == ' ' && between_words) {
            ++i;
            continue;
        }
        if (const char *spelled = ascii_name(c)) {
            name += spelled;
            ++i;
            continue;
        }
        std::uint32_t code = 0;
        if (const size_t length = utf8_at(text, i, code); length > 0) {
            name += 'U';
            name += hex(code, code > 0xFFFF ? 6 : 4);
            i += length;
            continue;
        }
        name += 'X';
        name += hex(static_cast<unsigned char>(c), 2);
        ++i;
    }
    return name.empty() ? "Empty" : name;
}

// The name generator for a table: describe (a function of the case, or a pointer to a member holding
// its text) gives the text that case_name turns into the case's name.
template <class Describe>
auto named_cases(Describe describe)
{
    return [describe](const auto &info) { return case_name(std::string_view(std::invoke(describe, info.param))); };
}

} // namespace ombriva_test

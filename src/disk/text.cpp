/*
 * Converts between Windows-1252 bytes and UTF-8 through one 32-entry table for the 0x80-0x9F row.
 * It decodes UTF-8 strictly, so each malformed byte becomes U+FFFD over one byte. It also formats,
 * searches, compares and parses the short texts the disk code shows. The escape, limit and
 * conversion loops all advance by the length text_utf8_decode reports, so every step moves at
 * least one byte.
 */
#include "disk/text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace halvora {

namespace {

// Picks the unit by the first threshold the value is below, so 1536 bytes gives 1536 / 1024 =
// "1.50 KB". `smallest` formats the unscaled value when it is under 1024.
std::string size_text(long double bytes, const char* smallest) {
    if (bytes < 1024.0L) return text_format(smallest, static_cast<double>(bytes));
    if (bytes < 1048576.0L) return text_format("%0.2f KB", static_cast<double>(bytes / 1024.0L));
    if (bytes < 1073741824.0L)
        return text_format("%0.2f MB", static_cast<double>(bytes / 1048576.0L));
    return text_format("%0.2f GB", static_cast<double>(bytes / 1073741824.0L));
}

// Lowers ASCII A-Z only. Bytes 0x80 and above pass through unchanged, so accented letters match
// only themselves.
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// 0x80-0x9F; the unassigned bytes keep their C1 code points.
constexpr char16_t kRow80[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

// In UTF-8 mode a lead byte is decoded, so the whole sequence is tested as one code point and is
// copied or escaped as a unit. For example, C2 85 decodes to U+0085 and goes out as "\x85". A
// malformed byte decodes to U+FFFD with length 1 and is copied as its raw byte. In Windows-1252
// mode only bytes below 0x20 and 0x7F are escaped.
std::string text_escape_controls(const std::string& text, bool utf8) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        uint32_t code = c;
        if (utf8 && c >= 0x80) code = text_utf8_decode(text, i, &length);
        if (code < 0x20 || code == 0x7F || (utf8 && code >= 0x80 && code < 0xA0))
            out += text_format("\\x%02X", static_cast<unsigned>(code));
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

char32_t text_cp1252_char(unsigned char byte) {
    // Only the 0x80-0x9F row goes through the table; every other byte is its own code point.
    return byte >= 0x80 && byte < 0xA0 ? kRow80[byte - 0x80] : char32_t{byte};
}

// True exactly when the table entry for the byte is still a C1 code point in 0x80-0x9F.
bool text_cp1252_unassigned(unsigned char byte) {
    return text_cp1252_char(byte) >= 0x80 && text_cp1252_char(byte) < 0xA0;
}

// ASCII and 0xA0-0xFF map to themselves. Anything else is searched for linearly in the table, so a
// C1 code point the table kept returns its own byte, and any other C1 code point returns nothing.
std::optional<char> text_cp1252_byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (size_t k = 0; k < 32; ++k)
        if (kRow80[k] == c) return static_cast<char>(0x80 + k);
    return std::nullopt;
}

// Encodes in one to four bytes chosen by range, with the lead byte carrying the length marker. For
// example, U+00E9 is below 0x800, so it becomes 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void text_put_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t text_utf8_decode(const std::string& utf8, size_t i, size_t* length) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    *length = 1;
    if (c < 0x80) return c;
    // The sequence's length from its lead byte, and the least character that needs that many
    // bytes (anything below is an overlong form).
    const size_t n = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    // A lead byte outside C2-F4, or a sequence running past the end, returns U+FFFD and leaves
    // *length at 1.
    if (n == 0 || i + n > utf8.size()) return 0xFFFD;
    const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    // 0x7F >> n keeps the lead byte's payload bits: 5 bits for n = 2, 4 for n = 3, 3 for n = 4.
    char32_t code = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(utf8[i + k]);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        code = code << 6 | (b & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, which is below the 0x800 a three-byte form needs. ED A0
    // 80 decodes to 0xD800, a surrogate. Both are rejected, and *length is set to n only past this
    // test.
    if (code < least || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) return 0xFFFD;
    *length = n;
    return code;
}

std::string text_utf8_from_cp1252(const std::string& cp1252) {
    std::string out;
    out.reserve(cp1252.size());
    for (char b : cp1252) text_put_utf8(out, text_cp1252_char(static_cast<unsigned char>(b)));
    return out;
}

std::string text_cp1252_from_utf8(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        size_t length = 1;
        const char32_t code = text_utf8_decode(utf8, i, &length);
        i += length;
        // A malformed byte and an unmapped character each yield a single '?'.
        out += text_cp1252_byte(code).value_or('?');
    }
    return out;
}

std::string text_utf8_limit(const std::string& utf8, size_t max_chars) {
    size_t i = 0;
    // Characters are counted by decoder steps, so a malformed byte counts as one and the cut
    // always falls on a step boundary.
    for (size_t chars = 0; i < utf8.size() && chars < max_chars; ++chars) {
        size_t length = 1;
        text_utf8_decode(utf8, i, &length);
        i += length;
    }
    return utf8.substr(0, i);
}

// Measures first with a copy of the argument list, because a va_list is used up by vsnprintf, then
// formats into a buffer one byte longer for the terminator. A zero or negative measured length
// yields an empty string.
std::string text_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

// Sectors are counted as 512 bytes here. For example, 2048 sectors is 1,048,576 bytes, which is
// not below the MB threshold, so it reads "1.00 MB".
std::string format_size(int64_t sectors) {
    return size_text(static_cast<long double>(sectors) * 512.0L, "%0.0f Bytes");
}

std::string format_byte_size(uint64_t bytes) {
    return size_text(static_cast<long double>(bytes), "%0.0f B");
}

// Compares folded bytes at each start offset. Because text_length caps the pattern at 260 bytes, a
// longer or unterminated text counts as empty and finds nothing. With length 512 and "NTFS" (m =
// 4), starts run from 0 to 507.
bool find_text_ci(const uint8_t* data, const char* text, size_t length) {
    const size_t m = text_length(text);
    if (m == 0 || m >= length) return false;
    for (size_t start = 0; start + m < length; ++start) {
        size_t i = 0;
        while (i < m && fold(data[start + i]) == fold(static_cast<unsigned char>(text[i]))) ++i;
        if (i == m) return true;
    }
    return false;
}

// The folded bytes are compared as signed char, so bytes 0x80 and above sort below ASCII. When `a`
// ends first the result is -1, whatever `b` holds.
int compare_text_ci(const char* a, const char* b) {
    for (size_t i = 0;; ++i) {
        const auto ca = static_cast<signed char>(fold(static_cast<unsigned char>(a[i])));
        const auto cb = static_cast<signed char>(fold(static_cast<unsigned char>(b[i])));
        if (ca == 0) return cb == 0 ? 0 : -1;
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

size_t text_length(const char* text) {
    for (size_t i = 0; i < 260; ++i)
        if (text[i] == 0) return i;
    return 0;
}

// Commas are skipped anywhere among the digits, so "1,0" reads as 10, while a text of commas alone
// has no digits and yields nothing. The overflow test runs before each step: value > (UINT64_MAX -
// d) / 10 means value * 10 + d would not fit.
std::optional<uint64_t> parse_decimal(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::nullopt;
    const size_t end = text.find_last_not_of(" \t") + 1;
    uint64_t value = 0;
    bool digits = false;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == ',') continue;
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
        digits = true;
    }
    if (!digits) return std::nullopt;
    return value;
}

}  // namespace halvora

#include "disk/text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace halvora {

namespace {

std::string size_text(long double bytes, const char* smallest) {
    if (bytes < 1024.0L) return text_format(smallest, static_cast<double>(bytes));
    if (bytes < 1048576.0L) return text_format("%0.2f KB", static_cast<double>(bytes / 1024.0L));
    if (bytes < 1073741824.0L)
        return text_format("%0.2f MB", static_cast<double>(bytes / 1048576.0L));
    return text_format("%0.2f GB", static_cast<double>(bytes / 1073741824.0L));
}

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// The length of the UTF-8 sequence a lead byte starts, and its payload bits; 0 for a byte that
// starts none.
size_t utf8_length(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c < 0xE0) return 2;
    if (c >= 0xE0 && c < 0xF0) return 3;
    if (c >= 0xF0 && c < 0xF5) return 4;
    return 0;
}

// The code point at text[i] and its length; a malformed sequence gives U+FFFD over one byte.
uint32_t utf8_decode(const std::string& text, size_t i, size_t* length) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = utf8_length(c);
    *length = 1;
    if (n == 0 || i + n > text.size()) return 0xFFFD;
    if (n == 1) return c;
    uint32_t code = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        code = code << 6 | (b & 0x3F);
    }
    *length = n;
    return code;
}

}  // namespace

std::string text_escape_controls(const std::string& text, bool utf8) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        uint32_t code = c;
        if (utf8 && c >= 0x80) code = utf8_decode(text, i, &length);
        if (code < 0x20 || code == 0x7F || (utf8 && code >= 0x80 && code < 0xA0))
            out += text_format("\\x%02X", static_cast<unsigned>(code));
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

std::string text_cp1252_from_utf8(const std::string& utf8) {
    static constexpr char16_t kRow80[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        size_t length = 1;
        const uint32_t code = utf8_decode(utf8, i, &length);
        i += length;
        char byte = '?';
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) byte = static_cast<char>(code);
        for (int k = 0; k < 32; ++k)
            if (kRow80[k] != 0 && kRow80[k] == code) byte = static_cast<char>(0x80 + k);
        out += byte;
    }
    return out;
}

std::string text_utf8_limit(const std::string& utf8, size_t max_chars) {
    size_t i = 0;
    for (size_t chars = 0; i < utf8.size() && chars < max_chars; ++chars) {
        size_t length = 1;
        utf8_decode(utf8, i, &length);
        i += length;
    }
    return utf8.substr(0, i);
}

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

std::string format_size(int64_t sectors) {
    return size_text(static_cast<long double>(sectors) * 512.0L, "%0.0f Bytes");
}

std::string format_byte_size(uint64_t bytes) {
    return size_text(static_cast<long double>(bytes), "%0.0f B");
}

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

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

}  // namespace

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

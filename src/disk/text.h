#pragma once
// Text utilities the disk subsystems share. Texts are Windows-1252 bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace halvora {

// A sector count as "%0.0f Bytes", "%0.2f KB", "%0.2f MB" or "%0.2f GB".
std::string format_size(int64_t sectors);
// The same thresholds on a byte count, with "%0.0f B" for the smallest (drive lists).
std::string format_byte_size(uint64_t bytes);

// Case-insensitive (ASCII letters only) search of a zero-terminated text in data[0, length).
// Start offsets run from 0 to length - m - 1, as the checks expect.
bool find_text_ci(const uint8_t* data, const char* text, size_t length);

// -1, 0 or 1, ASCII letters folded to lower case; compared as signed bytes.
int compare_text_ci(const char* a, const char* b);

// Characters before the terminating zero among the first 260 bytes; 0 when there is none.
size_t text_length(const char* text);

// A typed whole number, read exactly: decimal digits, "," as a thousands separator, blanks
// around it. Nothing for a blank text, any other character, or a value beyond 64 bits. The
// editor's fields and the scan-range fields both read through it, so each takes what the other
// takes.
std::optional<uint64_t> parse_decimal(const std::string& text);

// The control characters of a text read from a disk (C0, DEL and, in UTF-8, the C1 block) as
// "\xHH", so that a name printed or drawn cannot move the cursor, recolour a terminal or start a
// line of its own. `utf8` tells how the text is coded (else Windows-1252, whose 0x80-0x9F bytes
// are printable).
std::string text_escape_controls(const std::string& text, bool utf8);

// The one Windows-1252 table. The character a byte stands for: ASCII and Latin-1 as
// themselves, 0x80-0x9F the code page's own; the five bytes it leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) keep their C1 control code points, as the system's own conversion does, so
// every byte converts back unchanged.
char32_t text_cp1252_char(unsigned char byte);
// One of those five unassigned bytes: a converter that must not hand a control character on
// (a terminal, a GUID partition name) puts a stand-in of its own there.
bool text_cp1252_unassigned(unsigned char byte);
// The byte of a character, the inverse of `text_cp1252_char`; nothing for a character the code
// page lacks.
std::optional<char> text_cp1252_byte(char32_t c);

// Appends one character as UTF-8. A surrogate or a value beyond U+10FFFF, which UTF-8 cannot
// hold, goes out as U+FFFD.
void text_put_utf8(std::string& out, char32_t c);
// The character at utf8[i] and the bytes it takes. What is no UTF-8 (a stray continuation byte,
// a sequence cut short, an overlong form, an encoded surrogate, a value beyond U+10FFFF) reads
// as U+FFFD over one byte, so decoding goes on with the next.
char32_t text_utf8_decode(const std::string& utf8, size_t i, size_t* length);

// Windows-1252 bytes as UTF-8, exact for every byte (see `text_cp1252_char`).
std::string text_utf8_from_cp1252(const std::string& cp1252);
// UTF-8 in the Windows-1252 bytes of the system's texts; characters that code page lacks, and
// bytes that are no UTF-8, read as '?'.
std::string text_cp1252_from_utf8(const std::string& utf8);

// A UTF-8 text cut to at most `max_chars` characters, never inside one.
std::string text_utf8_limit(const std::string& utf8, size_t max_chars);

// printf into a std::string.
std::string text_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace halvora

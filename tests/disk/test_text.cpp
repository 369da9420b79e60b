#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <vector>

#include "disk/drive_id.h"
#include "disk/text.h"

using namespace halvora;

TEST(TextUtilities, FormatSizeUsesTheFourUnits) {
    struct Case { int64_t sectors; const char* text; } cases[] = {
        {0, "0 Bytes"},           {1, "512 Bytes"},         {2, "1.00 KB"},
        {2047, "1023.50 KB"},     {2048, "1.00 MB"},        {156301488, "74.53 GB"},
        {2097152, "1.00 GB"},     {8589934592LL, "4096.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.sectors), c.text) << c.sectors;
    EXPECT_EQ(format_byte_size(1000), "1000 B");
    EXPECT_EQ(format_byte_size(3ull << 40), "3072.00 GB");
}

TEST(TextUtilities, FindTextIgnoresCaseOfLettersOnly) {
    uint8_t sector[512] = {};
    std::memcpy(sector + 3, "NTFS    ", 8);
    EXPECT_TRUE(find_text_ci(sector, "ntfs", 512));
    EXPECT_FALSE(find_text_ci(sector, "fat", 512));
    // The last start offset looked at is length - m - 1.
    uint8_t tail[8] = {0, 0, 0, 0, 'a', 'b', 'c', 'd'};
    EXPECT_FALSE(find_text_ci(tail, "abcd", 8));
    EXPECT_TRUE(find_text_ci(tail, "abc", 8));
    EXPECT_FALSE(find_text_ci(tail, "abcdabcd", 8));
    // Only ASCII letters fold: '@' (0x40) is not '`' (0x60).
    uint8_t at[4] = {'@', 0, 0, 0};
    EXPECT_FALSE(find_text_ci(at, "`", 4));
}

TEST(TextUtilities, CompareAndLength) {
    EXPECT_EQ(compare_text_ci("Disk", "DISK"), 0);
    EXPECT_EQ(compare_text_ci("abc", "abd"), -1);
    EXPECT_EQ(compare_text_ci("abd", "ABC"), 1);
    EXPECT_EQ(compare_text_ci("ab", "abc"), -1);
    EXPECT_EQ(compare_text_ci("abc", "ab"), 1);
    EXPECT_EQ(compare_text_ci("\xe9", "a"), -1);  // signed bytes: 0xE9 is below 'a'
    char long_text[300];
    std::memset(long_text, 'x', sizeof long_text);
    long_text[299] = 0;
    EXPECT_EQ(text_length(long_text), 0u);
    long_text[259] = 0;
    EXPECT_EQ(text_length(long_text), 259u);
}

TEST(TextUtilities, ParseDecimal) {
    struct Case { const char* text; std::optional<uint64_t> value; } cases[] = {
        {"12", 12},          {" 1,234 ", 1234},  {"0", 0},
        {"4294967296", 4294967296ull},           {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  {"", std::nullopt},
        {"  ", std::nullopt}, {",", std::nullopt}, {"Disk 1", std::nullopt},
        {"12a", std::nullopt}, {"1.5", std::nullopt}, {"-3", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

TEST(DriveIdentity, ReadBackFromItsText) {
    struct Case { const char* text; bool drive; bool physical; char letter; int number; } cases[] = {
        {"C:\\ System (74.50 GB)", true, false, 'C', 0},
        {"e:", true, false, 'E', 0},
        {"Disk 1 (465.76 GB)", true, true, 0, 1},
        {"Disk 12 (2.00 TB)", true, true, 0, 12},
        {"Disk 0", true, true, 0, 0},
        {"Logical Drives:", false, false, 0, 0},
        {"Physical Drives:", false, false, 0, 0},
        {"Disk x", false, false, 0, 0},
        {"", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        auto id = drive_id_from_text(c.text);
        ASSERT_EQ(id.has_value(), c.drive) << c.text;
        if (!id) continue;
        EXPECT_EQ(id->physical, c.physical) << c.text;
        EXPECT_EQ(id->letter, c.letter) << c.text;
        EXPECT_EQ(id->number, c.number) << c.text;
    }
}

// The one Windows-1252 table against glibc's iconv, byte by byte: every byte iconv knows is the
// same character both ways, and the five it refuses (the code page leaves them unassigned) keep
// their C1 code points, so that every byte converts back unchanged.
TEST(Cp1252, EveryByteAgreesWithIconvAndComesBack) {
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string all;
    std::vector<int> refused;
    for (int b = 0; b < 256; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* inp = in;
        char* outp = out;
        size_t inleft = 1, outleft = sizeof out;
        const size_t n = iconv(cd, &inp, &inleft, &outp, &outleft);
        const std::string one(1, static_cast<char>(b));
        if (n == static_cast<size_t>(-1)) {
            refused.push_back(b);
            EXPECT_EQ(text_cp1252_char(static_cast<unsigned char>(b)), static_cast<char32_t>(b)) << b;
            EXPECT_TRUE(text_cp1252_unassigned(static_cast<unsigned char>(b))) << b;
        } else {
            EXPECT_EQ(text_utf8_from_cp1252(one), std::string(out, sizeof out - outleft)) << b;
            EXPECT_FALSE(text_cp1252_unassigned(static_cast<unsigned char>(b))) << b;
        }
        EXPECT_EQ(text_cp1252_from_utf8(text_utf8_from_cp1252(one)), one) << b;
        EXPECT_EQ(text_cp1252_byte(text_cp1252_char(static_cast<unsigned char>(b))), static_cast<char>(b)) << b;
        all += one;
    }
    iconv_close(cd);
    EXPECT_EQ(refused, (std::vector<int>{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
    EXPECT_EQ(text_cp1252_from_utf8(text_utf8_from_cp1252(all)), all);
}

TEST(Cp1252, ConvertsBothWays) {
    struct Case { const char* cp1252; const char* utf8; } both_ways[] = {
        {"\x80", "\u20AC"},  {"\x81", "\xC2\x81"}, {"\x8D", "\xC2\x8D"}, {"\x8F", "\xC2\x8F"},
        {"\x90", "\xC2\x90"}, {"\x9D", "\xC2\x9D"}, {"\x92", "\u2019"},   {"\x99", "\u2122"},
        {"\x9F", "\u0178"},  {"\xA0", "\u00A0"},   {"\xE9", "\u00E9"},   {"\xFF", "\u00FF"},
        {"Tressel\x92s \x80" "5 caf\xE9", "Tressel\u2019s \u20AC5 caf\u00E9"},
        {"Drive error\r\nRetry?", "Drive error\r\nRetry?"},
    };
    for (const Case& c : both_ways) {
        EXPECT_EQ(text_utf8_from_cp1252(c.cp1252), c.utf8) << c.utf8;
        EXPECT_EQ(text_cp1252_from_utf8(c.utf8), c.cp1252) << c.utf8;
    }
    // From UTF-8 only: what the code page lacks is one '?' per character, what is no UTF-8 one
    // '?' per byte, and what follows reads on.
    struct OneWay { const char* utf8; const char* cp1252; } from_utf8[] = {
        {"a\u6F22b", "a?b"},                         // a character the code page lacks
        {"a\U0001F600b", "a?b"},                     // four bytes, one character beyond the plane
        {"\u0100\u2018\u00FF", "?\x91\xFF"},         // next to Latin-1 and inside the 0x80 row
        {"\xFF" "a", "?a"},                          // a byte that starts nothing
        {"\x80" "a", "?a"},                          // a stray continuation byte
        {"\xC3", "?"},                               // cut short at the end
        {"\xE2\x82" "A", "??A"},                     // cut short before a character
        {"\xC0\xAF", "??"},                          // an overlong '/'
        {"\xE0\x80\xAF", "???"},                     // the same in three bytes
        {"\xED\xA0\x80\xED\xB8\x80", "??????"},      // a surrogate pair encoded as two characters
        {"\xF4\x90\x80\x80", "????"},                // beyond U+10FFFF
        {"\xF4\x8F\xBF\xBF", "?"},                   // U+10FFFF, the last character
    };
    for (const OneWay& c : from_utf8) EXPECT_EQ(text_cp1252_from_utf8(c.utf8), c.cp1252) << c.utf8;
}

TEST(Utf8, OneWriterForEveryCharacter) {
    struct Case { char32_t c; const char* utf8; } cases[] = {
        {0x41, "A"},           {0x7F, "\x7F"},          {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},   {0x800, "\xE0\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},                       {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},                  {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        // What UTF-8 cannot hold goes out as U+FFFD.
        {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string out;
        text_put_utf8(out, c.c);
        EXPECT_EQ(out, c.utf8) << static_cast<uint32_t>(c.c);
        size_t length = 0;
        const char32_t back = text_utf8_decode(out, 0, &length);
        EXPECT_EQ(length, out.size()) << static_cast<uint32_t>(c.c);
        EXPECT_EQ(back, c.c >= 0xD800 && (c.c < 0xE000 || c.c > 0x10FFFF) ? 0xFFFD : c.c);
    }
}

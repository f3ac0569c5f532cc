#include <foundation/Utf8.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every code point of `s`, and 0 for each byte the decoder refused.
std::vector<char32_t> decodeAll(std::string_view s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) out.push_back(fdn::decodeUtf8(s, i).value_or(0));
    return out;
}

TEST(Utf8, DecodesWhatTheEncoderWritesAndRefusesMalformedBytesOneAtATime) {
    std::string all;
    const std::vector<char32_t> points{0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xFFFD, 0x10000, 0x1F600, 0x10FFFF};
    for (const char32_t c : points) fdn::appendUtf8(all, c);
    EXPECT_EQ(decodeAll(all), points);

    const struct {
        const char* bytes;
        std::vector<char32_t> decoded;
    } cases[] = {
        {"\x80", {0}},                          // a stray continuation byte
        {"a\xC3", {'a', 0}},                    // a sequence cut short by the end
        {"\xE2\x82", {0, 0}},                   // the same, two bytes of three
        {"\xC3(", {0, '('}},                    // a lead byte without its continuation
        {"\xC0\xAF", {0, 0}},                   // an overlong '/'
        {"\xE0\x80\xAF", {0, 0, 0}},            // the same in three bytes
        {"\xED\xA0\x80", {0, 0, 0}},            // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", {0, 0, 0, 0}},     // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", {0, 0, 0, 0, 0}},  // five-byte forms do not exist
        {"\xC3\xA9\xFF", {0xE9, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeAll(c.bytes), c.decoded) << c.bytes;
}

}  // namespace

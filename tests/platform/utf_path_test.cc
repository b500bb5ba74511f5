// Paths through UTF-16 with surrogate escape: any byte string survives the round trip,
// valid UTF-8 converts as text, and no UTF-16 form other than a path's own is accepted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/utf.h"

namespace {

std::u16string ToPath(const std::string& bytes) {
  char16_t out[64];
  EXPECT_TRUE(platUtf8ToPath(bytes.c_str(), out, 64));
  return out;
}

TEST(UtfPath, BytesRoundTripThroughSurrogateEscape) {
  struct Case {
    const char* bytes;
    std::u16string wide;
  } cases[] = {
      {"plain/a.rar", u"plain/a.rar"},
      {"caf\xc3\xa9", u"caf\u00e9"},                                  // valid UTF-8 unchanged
      {"\xf0\x9f\x98\x80", u"\U0001F600"},                            // a pair
      {"a\xff" "b", {u'a', 0xDCFF, u'b'}},                            // Latin-1 byte
      {"\xe9t\xe9", {0xDCE9, u't', 0xDCE9}},
      {"\xc3\xa9\xa9", {0xE9, 0xDCA9}},                               // a char, then a stray
      {"\xed\xa0\x80", {0xDCED, 0xDCA0, 0xDC80}},                     // an encoded surrogate
      {"\xc0\xaf", {0xDCC0, 0xDCAF}},                                 // overlong
      {"\xe6\x97", {0xDCE6, 0xDC97}},                                 // cut short
      {"\xe6\x97" "a", {0xDCE6, 0xDC97, u'a'}},
      {"\xf4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},         // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::u16string wide = ToPath(c.bytes);
    EXPECT_EQ(c.wide, wide);
    EXPECT_EQ(std::string(c.bytes).size(), platPathUtf8LengthOf(wide.c_str()));
    char back[64] = "junk";
    ASSERT_TRUE(platPathToUtf8(wide.c_str(), back, sizeof back));
    EXPECT_EQ(std::string(c.bytes), std::string(back));
  }
}

TEST(UtfPath, RefusesFormsNoPathHas) {
  const std::u16string refused[] = {
      {u'a', 0xD800, u'b'},     // a lone high surrogate
      {0xDC00},                 // a lone low surrogate outside the escape range
      {0xDC7F},
      {0xDD80},
      {0xDCC3, 0xDCA9},         // escapes of bytes that form "é": that is the path "é"
      {u'x', 0xDCE6, 0xDC97, 0xDCA5},
  };
  for (const std::u16string& w : refused) {
    SCOPED_TRACE(::testing::PrintToString(std::u32string(w.begin(), w.end())));
    EXPECT_EQ(SIZE_MAX, platPathUtf8LengthOf(w.c_str()));
    char out[16] = "junk";
    EXPECT_FALSE(platPathToUtf8(w.c_str(), out, sizeof out));
    EXPECT_STREQ("", out);
  }
  // Too small: 2 bytes and a terminator do not fit in 2.
  const char16_t two[] = {0xDCFF, 0xDCFE, 0};
  char out[3];
  EXPECT_FALSE(platPathToUtf8(two, out, 2));
  EXPECT_TRUE(platPathToUtf8(two, out, 3));
  char16_t w[2];
  EXPECT_FALSE(platUtf8ToPath("ab", w, 2));
  // Text conversions keep refusing what they refused.
  EXPECT_EQ(SIZE_MAX, platUtf8LengthOf(two));
  EXPECT_FALSE(platUtf8ToWide("a\xff", w, 2, false));
}

}  // namespace

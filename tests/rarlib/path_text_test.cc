// Destination paths given to the engine in UTF-16 carry bytes that are not UTF-8 by
// surrogate escape; the engine writes exactly those bytes and accepts no other form.
#include <gtest/gtest.h>

#include <string>

#include "rarlib/text.h"

namespace {

TEST(PathText, EscapedBytesBecomeTheirBytesAndAmbiguousFormsAreRefused) {
  struct Case {
    std::u16string wide;
    bool ok;
    std::string bytes;
  } cases[] = {
      {u"out/caf\u00e9", true, "out/caf\xc3\xa9"},
      {u"\U0001F600", true, "\xf0\x9f\x98\x80"},
      {{u'a', 0xDCFF, u'b'}, true, "a\xff" "b"},
      {{0xDCE6, 0xDC97, u'a'}, true, "\xe6\x97" "a"},
      {{0xE9, 0xDCA9}, true, "\xc3\xa9\xa9"},
      {{0xD83D, 0xDCA9}, true, "\xf0\x9f\x92\xa9"},  // a pair, not an escape
      {{0xDCC3, 0xDCA9}, false, ""},                // these bytes are the text "é"
      {{u'a', 0xDC41}, false, ""},                  // below the escape range
      {{0xD800}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string out;
    EXPECT_EQ(c.ok, rarlib::Utf16PathToUtf8(c.wide.data(), c.wide.size(), &out));
    if (c.ok) {
      EXPECT_EQ(c.bytes, out);
    }
  }
}

}  // namespace

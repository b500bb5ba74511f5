// RAR 5 members of the shared corpus, extracted through the archive interface:
// every unencrypted compressed member with unpack version 50 or 70 must give the
// expected SHA-256, and every member the reference rejects must fail with
// ERAR_BAD_DATA, without crash or hang.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "rarlib/rar.h"
#include "tests/support/archive_reader.h"
#include "tests/support/corpus.h"
#include "tests/support/corpus_extract.h"

namespace {

// Members without any checksum that the reference passes although their data
// gives fewer bytes than the header declares. One decodes cleanly to its end
// and delivers what it holds; the reference writes nothing at all for the
// other two, whose data is bad (an undefined filter type), and here they fail.
const std::set<std::pair<std::string, std::string>> kShortMembers = {
    {"libarchive_test_read_format_rar5_bad_filter.rar", "bad.txt"},         // undefined filter type
    {"libarchive_test_read_format_rar5_bad_tables.rar", "bad_tables.txt"},  // 34 of 64 bytes
    {"libarchive_test_read_format_rar5_loop_bug.rar", "a"},                 // 66299 of 196608 bytes
};

TEST(Rar5Corpus, MembersMatchExpectedHashes) {
  if (!testsupport::CorpusAvailable()) {
    GTEST_SKIP() << "corpus not present at " << testsupport::CorpusDir();
  }
  size_t checked = 0, failed_as_expected = 0;
  testsupport::ExtractCorpusMembers(
      [](const testsupport::CorpusMember& m) {
        return (m.unp_ver == 50 || m.unp_ver == 70) && m.method != 48;
      },
      [&](const std::string& archive, const testsupport::CorpusMember& m, int rc,
          testsupport::HashSink& hash) {
        if (kShortMembers.count({archive, m.name})) {
          if (m.name != "bad_tables.txt") {
            EXPECT_EQ(rc, ERAR_BAD_DATA);
            ++failed_as_expected;
          } else {
            EXPECT_EQ(rc, ERAR_SUCCESS);
            EXPECT_LT(hash.size(), m.unp_size);
            ++checked;
          }
        } else if (m.status == "OK" || m.status.rfind("WARN", 0) == 0) {
          EXPECT_EQ(rc, ERAR_SUCCESS);
          EXPECT_EQ(hash.size(), m.unp_size);
          EXPECT_EQ(hash.Hex(), m.sha256);
          ++checked;
        } else {
          EXPECT_EQ(rc, ERAR_BAD_DATA) << "reference: " << m.status;
          ++failed_as_expected;
        }
        EXPECT_LE(hash.size(), m.unp_size);
      });
  EXPECT_GT(checked, 30u);
  EXPECT_GT(failed_as_expected, 0u);
}

}  // namespace

// Tests of the CSV encoding and of writing a result to a new file.
#include "views/csv_export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace db_client {
namespace {

namespace fs = std::filesystem;

// Each case runs csv_field alone: for example "  =x" skips its two spaces, finds "=", and so gains
// an apostrophe in front of the spaces, while "a=b" starts with "a" and stays as it is.
TEST(CsvField, EncodingTable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"NULL", "\"NULL\""},
      {"\"x", "\"\"\"x\""},  // quotes doubled inside the pair
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"=1+1", "\"'=1+1\""},
      {"+1", "\"'+1\""},
      {"-5", "\"'-5\""},
      {"-", "\"'-\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"  =x", "\"'  =x\""},  // apostrophe before the untrimmed text
      {"\t\r\n-1", "\"'\t\r\n-1\""},
      {"\x01\x7f=1", "\"'\x01\x7f=1\""},
      {"\xc2\xa0=1", "\"\xc2\xa0=1\""},  // U+00A0 is above U+0020: no apostrophe
      {"a=b", "\"a=b\""},
      {"'=x", "\"'=x\""},
      {"   ", "\"   \""},  // only blanks: nothing to protect
      {"=\"q\"", "\"'=\"\"q\"\"\""},
      {"a,b\nc", "\"a,b\nc\""},  // comma and line break stay in one field
      {"\u00ab4 bytes\u00bb", "\"\u00ab4 bytes\u00bb\""},
  };
  // The input is streamed with a failure, so a broken case names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(csv_field(c.input), c.expected) << c.input;
  }
}

TEST(CsvField, Records) {
  const std::vector<std::string> fields = {"id", "-2", "a\"b"};
  EXPECT_EQ(csv_record(fields), "\"id\",\"'-2\",\"a\"\"b\"\n");
  // An empty span has no fields to join, so the record is only its line feed.
  EXPECT_EQ(csv_record(std::span<const std::string>()), "\n");
}

// Every test gets its own fresh directory, and all of it is removed afterwards, so files made by
// one test never collide with another's.
class CsvFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/csv_export_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads in binary so the line feeds are compared byte for byte.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The rows cover doubled quotes, formula-looking text and numbers ("-5" gains an apostrophe),
  // bytes, nulls, and a comma with a line break inside one field.
  static QueryResult sample() {
    QueryResult r;
    r.has_result_set = true;
    r.columns = {"id", "name", "score", "data", "note"};
    r.rows.push_back(
        {std::int64_t{1}, std::string("Tom \"T\" Jones"), 3.0, BytesValue{4}, NullValue{}});
    r.rows.push_back({std::int64_t{-5}, std::string("=HYPERLINK(\"x\")"), 2.25, NullValue{},
                      std::string("a,b\nc")});
    r.rows.push_back(
        {std::int64_t{3}, std::string(""), NullValue{}, NullValue{}, std::string("NULL")});
    return r;
  }

  // A null cell and the text "NULL" encode alike, as the third row shows.
  static constexpr char SAMPLE_CSV[] =
      "\"id\",\"name\",\"score\",\"data\",\"note\"\n"
      "\"1\",\"Tom \"\"T\"\" Jones\",\"3.0\",\"\u00ab4 bytes\u00bb\",\"NULL\"\n"
      "\"'-5\",\"'=HYPERLINK(\"\"x\"\")\",\"2.25\",\"NULL\",\"a,b\nc\"\n"
      "\"3\",\"\",\"NULL\",\"NULL\",\"NULL\"\n";

  fs::path dir_;
};

TEST_F(CsvFileTest, WritesHeaderAndRowsInOrder) {
  const fs::path path = dir_ / "query-results.csv";
  const auto rows = write_csv_file(path.string(), sample());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, 3u);
  EXPECT_EQ(read(path), SAMPLE_CSV);

  // A result with no rows still gets its header record and reports zero rows.
  QueryResult empty;
  empty.has_result_set = true;
  empty.columns = {"a", "b"};
  const auto none = write_csv_file((dir_ / "empty.csv").string(), empty);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(read(dir_ / "empty.csv"), "\"a\",\"b\"\n");
}

TEST_F(CsvFileTest, NeverOverwritesAndReportsSystemErrors) {
  const fs::path existing = dir_ / "existing.csv";
  // The old content must survive, so the existing file is not truncated either.
  std::ofstream(existing) << "keep me";
  const auto exists = write_csv_file(existing.string(), sample());
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error(), "File exists");
  EXPECT_EQ(read(existing), "keep me");

  // A dangling link is not followed: its target is not created.
  const fs::path link = dir_ / "link.csv";
  // O_CREAT with O_EXCL fails on a symbolic link even when its target is missing.
  fs::create_symlink(dir_ / "target.csv", link);
  EXPECT_FALSE(write_csv_file(link.string(), sample()));
  EXPECT_FALSE(fs::exists(dir_ / "target.csv"));

  // The missing parent directory makes open fail with ENOENT.
  const auto missing = write_csv_file((dir_ / "no" / "such.csv").string(), sample());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(CsvFileTest, ModeIsOpenToAllLessTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    // The umask is process-wide, so it is restored before any assertion can end the test early.
    const mode_t old = ::umask(mask);
    const fs::path path = dir_ / ("mode" + std::to_string(mask) + ".csv");
    const auto rows = write_csv_file(path.string(), sample());
    ::umask(old);
    ASSERT_TRUE(rows) << rows.error();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // For example, a mask of 022 gives 0644 and 077 gives 0600.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << mask;
  }
}

TEST_F(CsvFileTest, FailedWriteLeavesWrittenRecordsInPlace) {
  // A file size limit makes the write fail part way with EFBIG.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Without ignoring SIGXFSZ, passing the size limit would kill the test process instead of making
  // write fail.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 100;
  // Both the limit and the handler are restored before the assertions below run.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const fs::path path = dir_ / "partial.csv";
  const auto rows = write_csv_file(path.string(), sample());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "File too large");
  // The kernel writes up to the limit, and write_all's retry of the rest then fails, so exactly
  // the first 100 bytes remain, cut part way through a record.
  EXPECT_EQ(read(path), std::string(SAMPLE_CSV).substr(0, 100));
}

}  // namespace
}  // namespace db_client

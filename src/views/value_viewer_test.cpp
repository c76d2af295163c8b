// The value viewer lays out a whole value: JSON indented without touching
// its tokens, binary as a hex dump with its size, long text wrapped to the
// box; and the Data tab's caption.
#include "views/value_viewer.h"

#include <gtest/gtest.h>

#include "views/data_tab.h"
#include "views/testing_renderer.h"

namespace db_client {
namespace {

// Each case pairs an input with the expected text, or with nullopt where indent_json must refuse.
// The second case shows that tokens are copied, not parsed: the 23-digit integer and 1e400, which
// no double can hold, come out unchanged. The duplicate key "n" appears twice rather than being
// merged. The quote, brace, comma and bracket inside the string do not start a new level.
TEST(ValueViewer, IndentsJsonAndKeepsItsTokens) {
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {R"({"a":1,"b":[true,null]})", "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}"},
      // Exact numbers, duplicate keys, escapes and brackets inside strings stay.
      {R"( {"n": 12345678901234567890123, "n": 1e400, "s": "a\"},[x"} )",
       "{\n  \"n\": 12345678901234567890123,\n  \"n\": 1e400,\n  \"s\": \"a\\\"},[x\"\n}"},
      {"[]", "[]"},
      {"{\"a\": {}}", "{\n  \"a\": {}\n}"},
      {"plain text", std::nullopt},
      {"{\"a\": 1", std::nullopt},        // unclosed
      {"[1]]", std::nullopt},             // closed twice
      {"{\"a\": \"open}", std::nullopt},  // unclosed string
      {"42", std::nullopt},               // not an object or array
  };
  // Streaming the input after the assertion makes a failure name the case that failed.
  for (const auto& c : cases) EXPECT_EQ(indent_json(c.in), c.out) << c.in;
}

// One viewer is opened again and again; each open replaces the heading, body and note left by the
// value before it.
TEST(ValueViewer, HeadingsBodiesAndNotesByKind) {
  ValueViewer viewer;
  // The BytesValue claims 40000 bytes but holds only three, so the heading reports the full size
  // while the note says how much is shown.
  viewer.open("data", BytesValue{40000, std::string("\x00\x41\xff", 3)});
  EXPECT_EQ(viewer.heading(), "data \u00b7 binary \u00b7 40000 bytes");
  EXPECT_EQ(viewer.body().substr(0, 10), "00000000  ");
  EXPECT_NE(viewer.body().find("00 41 ff"), std::string::npos);
  // 0x00 and 0xff are not printable and appear as dots in the ASCII column; 0x41 appears as A.
  EXPECT_NE(viewer.body().find(".A."), std::string::npos);
  EXPECT_EQ(viewer.note(), "Showing the first 3 bytes of 40000; an export writes the value whole.");

  viewer.open("doc", std::string(R"({"k":[1,2]})"));
  // The count is 11, the length of the raw JSON text, not of the longer indented body.
  EXPECT_EQ(viewer.heading(), "doc \u00b7 JSON \u00b7 11 characters");
  EXPECT_EQ(viewer.body(), "{\n  \"k\": [\n    1,\n    2\n  ]\n}");

  // 16384 'z' bytes followed by TRUNCATION_MARKER make the note report the length at which the
  // value was cut.
  viewer.open("long", std::string(16384, 'z') + std::string(TRUNCATION_MARKER));
  EXPECT_NE(viewer.note().find("cut at 16384 bytes"), std::string::npos);

  viewer.open("n", NullValue{});
  EXPECT_EQ(viewer.heading(), "n \u00b7 NULL");
  EXPECT_EQ(viewer.body(), "NULL");
  // The double 0.1 shows as its short form "0.1", not as a long decimal expansion.
  viewer.open("f", 0.1);
  EXPECT_EQ(viewer.body(), "0.1");
}

TEST(ValueViewer, WrapsLongTextToTheBoxAndScrolls) {
  testing::FixedWidthRenderer renderer(0.5);  // 6.25 per character at 12.5
  vumo_ui::RecordingScene scene;
  const vumo_ui::Theme theme = vumo_ui::Theme::dark_theme();
  const Canvas canvas{scene, renderer, theme, WorkspacePalette::from(theme.colors), {0, 0}};
  std::string words;
  for (int i = 0; i < 400; ++i) words += "word" + std::to_string(i) + " ";
  ValueViewer viewer;
  // Four hundred words are far wider than the box. The newline starts a second paragraph that must
  // end up on a line of its own.
  viewer.open("text", words + "\nsecond paragraph");
  viewer.draw(canvas, {0, 0, 800, 600});
  ASSERT_GT(viewer.lines().size(), 10u);
  std::string joined;
  for (const std::string& line : viewer.lines()) {
    EXPECT_LE(renderer.measure(line, 12.5), 760 - 32 - 10) << line;
    // The last line is the second paragraph, so joining all the lines before it must rebuild
    // `words` exactly.
    if (&line != &viewer.lines().back()) joined += line;
  }
  EXPECT_EQ(joined, words);  // no character lost or repeated at the breaks
  EXPECT_EQ(viewer.lines().back(), "second paragraph");
  // Lines break after a space, not inside a word.
  EXPECT_EQ(viewer.lines()[0].back(), ' ');

  // The draw above has laid out more lines than fit, so Page Down has room to move first_line past
  // zero.
  EventOutcome down = viewer.handle_event({vumo_ui::KeyPress{vumo_ui::Key::PageDown}, 0});
  EXPECT_TRUE(down.consumed);
  EXPECT_GT(viewer.first_line(), 0u);
  EventOutcome copied =
      viewer.handle_event({vumo_ui::KeyPress{vumo_ui::Key::Character, U'c'}, vumo_ui::mods::CTRL});
  ASSERT_EQ(copied.intents.size(), 1u);
  // Copy yields the value as opened, newline included, not the wrapped lines joined.
  EXPECT_EQ(std::get<intent::CopyText>(copied.intents[0]).text, words + "\nsecond paragraph");
  (void)viewer.handle_event({vumo_ui::KeyPress{vumo_ui::Key::Escape}, 0});
  EXPECT_FALSE(viewer.is_open());
}

// The offset counts from zero while the caption counts from one and includes both ends: offset 100
// with 100 rows reads 101–200. An unknown total drops "of N", a filter adds "matching", and zero
// rows read "no rows".
TEST(DataCaption, RangesTotalsAndFilters) {
  const RelationRef t{"main", "tracks"};
  const struct {
    std::optional<std::uint64_t> total;
    std::uint64_t offset, rows;
    bool filtered;
    const char* text;
  } cases[] = {
      {15000, 100, 100, false, "main.tracks   \u00b7   rows 101\u2013200 of 15000"},
      {150, 100, 50, false, "main.tracks   \u00b7   rows 101\u2013150 of 150"},
      {12, 0, 12, true, "main.tracks   \u00b7   rows 1\u201312 of 12 matching"},
      {std::nullopt, 0, 100, false, "main.tracks   \u00b7   rows 1\u2013100"},
      {0, 0, 0, true, "main.tracks   \u00b7   no rows of 0 matching"},
      {std::nullopt, 0, 0, true, "main.tracks   \u00b7   no matching rows"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_caption(t, c.total, c.offset, c.rows, c.filtered), c.text);
  }
}

}  // namespace
}  // namespace db_client

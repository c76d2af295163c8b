// The code editor: editing, selection, movement, history, clipboard, the
// bound text source, input methods and SQL highlighting.
#include "host/ui/code_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/utf8_edit.h"
#include "host/ui/widgets.h"

namespace vumo_ui {
namespace {

// An in-memory clipboard. SetUp installs it with set_clipboard, so copies and cuts land in `text`
// and pastes read whatever a test put there.
class FakeClipboard final : public Clipboard {
 public:
  std::string get() override { return text; }
  void set(std::string_view t) override { text.assign(t); }
  std::string text;
};

// A text source that counts in characters, as the shared document does.
class FakeSource final : public TextSource {
 public:
  explicit FakeSource(std::string t) : text_(std::move(t)) {}
  std::string read() const override { return text_; }
  // Positions and lengths arrive in characters and are turned into bytes here. An insert above
  // `limit` is refused before anything is recorded or changed, so a refused splice leaves
  // `splices`, the text and the revision as they were.
  base::Result<void> splice(std::size_t pos, std::size_t remove, std::string_view insert) override {
    // The limit is compared with the insert's size in bytes. With limit 4, " from a_long_table"
    // (18 bytes) is refused and ";" (1 byte) is accepted.
    if (insert.size() > limit) return std::unexpected(std::string("too large"));
    splices.push_back({pos, remove, std::string(insert)});
    // For "héllo" with pos 1 and remove 1, a is byte 1 and b is byte 3, because é takes two bytes;
    // the replace then drops both bytes and leaves "hllo".
    const std::size_t a = utf8::byte_of_char(text_, pos);
    const std::size_t b = utf8::byte_of_char(text_, pos + remove);
    text_.replace(a, b - a, insert);
    // Each accepted change, local or remote, moves the revision on by one from its starting value
    // of 1.
    ++revision_;
    return {};
  }
  std::uint64_t revision() const override { return revision_; }
  // The default, npos, refuses no insert.
  std::size_t limit = std::string::npos;  // longer inserts are refused
  // A change made by another participant.
  void remote(std::size_t pos, std::size_t remove, std::string_view insert) {
    // Changes the text and the revision the same way splice does, but records nothing in
    // `splices`. Tests can therefore tell the editor's own splices apart from changes made
    // elsewhere.
    const std::size_t a = utf8::byte_of_char(text_, pos);
    const std::size_t b = utf8::byte_of_char(text_, pos + remove);
    text_.replace(a, b - a, insert);
    ++revision_;
  }
  // One accepted splice as the editor sent it, still in characters. The defaulted equality lets
  // tests compare whole splices with EXPECT_EQ.
  struct Splice {
    std::size_t pos, remove;
    std::string insert;
    friend bool operator==(const Splice&, const Splice&) = default;
  };
  std::vector<Splice> splices;

 private:
  std::string text_;
  std::uint64_t revision_ = 1;
};

// A key press with modifiers `m` and no character.
Event key(Key k, unsigned m = 0) {
  return {KeyPress{k, 0, false}, m};
}
// Ctrl plus a character key; extra modifiers in `m` are added to CTRL, as in ctrl('z',
// mods::SHIFT) for redo.
Event ctrl(char32_t c, unsigned m = 0) {
  return {KeyPress{Key::Character, c, false}, mods::CTRL | m};
}
// Committed text, as a text input event with no modifiers.
Event typed(std::string t) {
  return {TextInputEvent{std::move(t)}, 0};
}
// A left-button press at (x, y); `clicks` 2 makes a double click.
Event press(double x, double y, int clicks = 1, unsigned m = 0) {
  return {PointerPress{{x, y}, PointerButton::Left, clicks}, m};
}

// Every test starts with the fake clipboard installed and the editor focused. An unfocused editor
// ignores typed text, as WorkspaceShortcutsAreNotConsumed shows.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clipboard(&clip_);
    editor_.set_focused(true);
  }
  // Clears the clipboard pointer so the editor is not left pointing at this fixture's clipboard
  // once the fixture is destroyed.
  void TearDown() override { set_clipboard(nullptr); }
  // Sends `s` one UTF-8 character per event, so "a·" goes as "a" and then the two bytes of "·"
  // together. It expects the editor to use each event.
  void type(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t j = utf8::next_char(s, i);
      EXPECT_TRUE(editor_.handle_event(typed(s.substr(i, j - i))));
      i = j;
    }
  }
  void send(const Event& e) { editor_.handle_event(e); }
  // Draws once so that pointer geometry exists; returns the scene.
  RecordingScene draw() {
    RecordingScene scene;
    editor_.draw_embedded(scene, mono_, theme_, {0, 0, 600, 300});
    return scene;
  }

  FakeClipboard clip_;
  MonoTextRenderer mono_;
  Theme theme_ = Theme::dark_theme();
  // An SQL editor with an id. EditingKeys and load() replace it with editors built differently.
  CodeEditor editor_ = CodeEditor::local().with_language(Language::Sql).with_id("sql-editor");
};

// Each row replays its events on a fresh plain editor and checks the text and the caret. The caret
// counts characters: "a·" is 3 bytes but gives caret 2, and "  where\n  x" gives 11.
TEST_F(EditorTest, EditingKeys) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::string text;
    std::size_t caret;
  };
  const std::vector<Case> cases = {
      {"typing", {typed("sel"), typed("ect")}, "select", 6},
      {"backspace", {typed("ab"), key(Key::Backspace)}, "a", 1},
      {"delete", {typed("abc"), key(Key::Left), key(Key::Left), key(Key::Delete)}, "ac", 1},
      {"backspace multibyte", {typed("a·…"), key(Key::Backspace)}, "a·", 2},
      {"tab", {typed("x"), key(Key::Tab)}, "x  ", 3},
      {"enter keeps indent", {typed("  where"), key(Key::Enter), typed("x")}, "  where\n  x", 11},
      {"home end",
       {typed("ab\ncd"), key(Key::Home), typed("^"), key(Key::End), typed("$")},
       "ab\n^cd$",
       7},
      {"ctrl home", {typed("ab\ncd"), key(Key::Home, mods::CTRL), typed("^")}, "^ab\ncd", 1},
      {"ctrl backspace word",
       {typed("select name"), key(Key::Backspace, mods::CTRL)},
       "select ",
       7},
      {"crlf typed", {typed("a\r\nb")}, "a\nb", 3},
  };
  for (const Case& c : cases) {
    // Assigning a new editor drops the focus, so the editor is focused again before the row's
    // events.
    editor_ = CodeEditor::local();
    editor_.set_focused(true);
    for (const Event& e : c.events) send(e);
    EXPECT_EQ(editor_.text(), c.text) << c.name;
    EXPECT_EQ(editor_.caret(), c.caret) << c.name;
  }
}

// Keys the surrounding workspace acts on, such as Ctrl+Enter, Escape and Super+Enter, come back
// unused and leave the text alone.
TEST_F(EditorTest, WorkspaceShortcutsAreNotConsumed) {
  type("select 1");
  EXPECT_FALSE(editor_.handle_event(key(Key::Enter, mods::CTRL)));
  EXPECT_FALSE(editor_.handle_event(key(Key::Escape)));
  EXPECT_FALSE(editor_.handle_event(key(Key::Enter, mods::SUPER)));
  EXPECT_EQ(editor_.text(), "select 1");
  editor_.set_focused(false);
  // Once it has lost focus, the editor no longer takes typed text.
  EXPECT_FALSE(editor_.handle_event(typed("x")));
  EXPECT_EQ(editor_.text(), "select 1");
}

TEST_F(EditorTest, WordMovementAndKeyboardSelection) {
  type("select name, price from tracks");
  send(key(Key::Home));
  // From 0 in "select name, …", Ctrl+Right stops at the end of "select", at 6.
  send(key(Key::Right, mods::CTRL));
  EXPECT_EQ(editor_.caret(), 6u);
  // With Shift the anchor stays at 6 and the caret moves to the end of the next word, at 11. The
  // next step takes in the comma as a word of its own.
  send(key(Key::Right, mods::CTRL | mods::SHIFT));
  EXPECT_EQ(editor_.selected_text(), " name");
  send(key(Key::Right, mods::CTRL | mods::SHIFT));
  EXPECT_EQ(editor_.selected_text(), " name,");
  send(key(Key::Left, mods::CTRL | mods::SHIFT));
  EXPECT_EQ(editor_.selected_text(), " name");
  send(ctrl('c'));
  EXPECT_EQ(clip_.text, " name");
  // Shift+End keeps the anchor at 6, so typing "*" replaces everything from there to the end.
  send(key(Key::End, mods::SHIFT));
  EXPECT_EQ(editor_.selected_text(), " name, price from tracks");
  type("*");
  EXPECT_EQ(editor_.text(), "select*");
  send(key(Key::Left, mods::CTRL));
  EXPECT_EQ(editor_.caret(), 6u);  // before "*": punctuation is a word of its own
  send(ctrl('a'));
  EXPECT_EQ(editor_.selected_text(), "select*");
  send(key(Key::Left));
  EXPECT_EQ(editor_.caret(), 0u);  // Left collapses a selection to its start
}

// Checks that Up and Down keep the wanted column across shorter lines, and that PageUp and
// PageDown move the caret.
TEST_F(EditorTest, LineMovementKeepsColumnAndPagesMove) {
  editor_.set_text("abcdef\nxy\nlonger line");
  // Drawing first gives the editor its layout.
  draw();
  send(key(Key::Home, mods::CTRL));
  send(key(Key::End));
  // The caret starts at 6, the end of "abcdef". Line "xy" spans 7..9, so column 6 clamps to 9. The
  // next Down lands on column 6 of "longer line", at 10 + 6 = 16.
  send(key(Key::Down));
  EXPECT_EQ(editor_.caret(), 9u);  // end of the short line
  send(key(Key::Down));
  EXPECT_EQ(editor_.caret(), 16u);  // column 6 again on the long line
  // The anchor stays at 16. The two Ups go to 9 and then back to column 6 of the first line, at 6,
  // so the selection covers 6..16.
  send(key(Key::Up, mods::SHIFT));
  send(key(Key::Up, mods::SHIFT));
  EXPECT_EQ(editor_.selected_text(), "\nxy\nlonger");
  // The text is all ASCII, so the end of the text as a character index equals its byte size.
  send(key(Key::PageDown));
  EXPECT_EQ(editor_.caret(), editor_.text().size());
  send(key(Key::PageUp));
  EXPECT_EQ(editor_.caret(), 0u);
}

// Groups runs of typing and runs of deletion into single undo steps. A new edit drops the redo
// history, and take_dirty reports a change once.
TEST_F(EditorTest, UndoGroupsTypingAndRedoRestores) {
  type("select");
  send(key(Key::Enter));
  type("1");
  send(key(Key::Backspace));
  send(key(Key::Backspace));  // removes the line feed too
  EXPECT_EQ(editor_.text(), "select");
  // The two backspaces are one step; "select" typed letter by letter is one.
  send(ctrl('z'));
  EXPECT_EQ(editor_.text(), "select\n1");
  send(ctrl('z'));
  EXPECT_EQ(editor_.text(), "select\n");
  send(ctrl('z'));
  EXPECT_EQ(editor_.text(), "select");
  send(ctrl('z'));
  EXPECT_EQ(editor_.text(), "");
  send(ctrl('z'));  // nothing left: no change
  EXPECT_EQ(editor_.text(), "");
  // Ctrl+Shift+Z is redo, as Ctrl+Y is.
  send(ctrl('z', mods::SHIFT));
  EXPECT_EQ(editor_.text(), "select");
  send(ctrl('y'));
  EXPECT_EQ(editor_.text(), "select\n");
  EXPECT_EQ(editor_.caret(), 7u);
  type("x");  // a new edit drops the redo history
  send(ctrl('y'));
  EXPECT_EQ(editor_.text(), "select\nx");
  // take_dirty reports the change and clears the flag, so the second call is false.
  EXPECT_TRUE(editor_.take_dirty());
  EXPECT_FALSE(editor_.take_dirty());
}

// Cut puts the selection on the clipboard. A pasted CRLF is stored as LF. The cut and the paste
// are undone as two steps.
TEST_F(EditorTest, ClipboardCutAndPaste) {
  type("select 1");
  // Selects the "1" before the caret.
  send(key(Key::Left, mods::SHIFT));
  send(ctrl('x'));
  EXPECT_EQ(clip_.text, "1");
  EXPECT_EQ(editor_.text(), "select ");
  clip_.text = "2\r\nfrom t";
  send(ctrl('v'));
  EXPECT_EQ(editor_.text(), "select 2\nfrom t");
  send(ctrl('z'));
  EXPECT_EQ(editor_.text(), "select ");
  send(ctrl('z'));
  EXPECT_EQ(editor_.text(), "select 1");
}

// A bound source gets splices counted in characters. Pulling a remote change keeps the caret's
// character index, undo works through the source, and the history carries over to a new handle on
// the same text.
TEST_F(EditorTest, BoundTextSplicesInCharactersAndPullKeepsTheCaret) {
  FakeSource source("héllo");
  editor_.bind_text(&source);
  EXPECT_EQ(editor_.text(), "héllo");
  send(key(Key::End, mods::CTRL));
  // The caret is at character 5 of "héllo", so "!" becomes splice {5, 0, "!"}.
  type("!");
  ASSERT_EQ(source.splices.size(), 1u);
  EXPECT_EQ(source.splices[0], (FakeSource::Splice{5, 0, "!"}));
  send(key(Key::Home));
  send(key(Key::Right));
  send(key(Key::Delete));  // the é: one character, two bytes
  EXPECT_EQ(source.splices.back(), (FakeSource::Splice{1, 1, ""}));
  EXPECT_EQ(source.read(), "hllo!");
  EXPECT_EQ(editor_.text(), "hllo!");
  editor_.bind_text(&source);  // rebinding the same source changes nothing
  EXPECT_EQ(editor_.caret(), 1u);

  // Another participant prepends a comment: the caret keeps its index.
  source.remote(0, 0, "-- x\n");
  // The caret stays at index 1; the five prepended characters do not push it along.
  editor_.pull();
  EXPECT_EQ(editor_.text(), "-- x\nhllo!");
  EXPECT_EQ(editor_.caret(), 1u);

  // Undo still reverses the local edits, as splices, at their moved places.
  const std::size_t before = source.splices.size();
  // The é goes back in after "-- x\nh", at character 6, not at its first place, 1.
  send(ctrl('z'));
  EXPECT_EQ(source.read(), "-- x\nhéllo!");
  EXPECT_EQ(editor_.text(), source.read());
  send(ctrl('z'));
  EXPECT_EQ(source.read(), "-- x\nhéllo");
  EXPECT_EQ(source.splices.size(), before + 2);

  // A fresh handle on the same text keeps the history; undo then goes to it.
  FakeSource handle(source.read());
  editor_.bind_text(&handle);
  // The redo goes to the new handle as one splice, and the old source sees nothing more.
  send(ctrl('z', mods::SHIFT));
  EXPECT_EQ(handle.read(), "-- x\nhéllo!");
  EXPECT_EQ(handle.splices.size(), 1u);
  send(ctrl('z'));
  editor_.bind_text(&source);

  // A remote shortening clamps the caret.
  send(key(Key::End, mods::CTRL));
  // Replacing all 10 characters with "ab" leaves a caret at 10 past the text's end, so pull() must
  // bring it back to 2.
  source.remote(0, 10, "ab");
  editor_.pull();
  EXPECT_EQ(editor_.text(), "ab");
  EXPECT_EQ(editor_.caret(), 2u);
  // Undo of history the remote change swallowed changes nothing.
  send(ctrl('z'));
  EXPECT_EQ(source.read(), "ab");
}

// A paste the shared text refuses (too large) changes neither the text nor
// the history, and the editor says why once.
TEST_F(EditorTest, ARefusedPasteLeavesTextAndHistoryAsTheyWere) {
  FakeSource source("select 1");
  source.limit = 4;
  editor_.bind_text(&source);
  send(key(Key::End, mods::CTRL));
  clip_.text = " from a_long_table";
  send(ctrl('v'));
  EXPECT_EQ(editor_.text(), "select 1");
  EXPECT_EQ(source.read(), "select 1");
  EXPECT_FALSE(editor_.take_dirty());
  // take_refusal hands over the source's message once and then returns nullopt.
  EXPECT_EQ(editor_.take_refusal(), "too large");
  EXPECT_EQ(editor_.take_refusal(), std::nullopt);
  type(";");
  EXPECT_EQ(source.read(), "select 1;");
  send(ctrl('z'));
  EXPECT_EQ(source.read(), "select 1") << "the refused paste is not in the history";
  send(ctrl('z'));
  EXPECT_EQ(source.read(), "select 1");
}

// set_text on a bound editor goes to the source as an edit: it marks the editor dirty and can be
// undone.
TEST_F(EditorTest, SetTextIsOneUndoableEditThroughTheSource) {
  FakeSource source("select 1");
  editor_.bind_text(&source);
  editor_.set_text("select 2");
  EXPECT_EQ(source.read(), "select 2");
  EXPECT_TRUE(editor_.take_dirty());
  send(ctrl('z'));
  EXPECT_EQ(source.read(), "select 1");
}

// Checks that a composition in progress is drawn as an overlay without touching the text, and that
// the commit then inserts the final text.
TEST_F(EditorTest, InputMethodCompositionIsAnOverlayUntilCommitted) {
  type("x");
  draw();
  // The event is used, but the text stays "x" while composing.
  EXPECT_TRUE(editor_.handle_event({TextEditing{"にほ", 2}, 0}));
  EXPECT_EQ(editor_.text(), "x");
  RecordingScene overlay;
  editor_.draw_overlay(overlay, mono_, theme_);
  ASSERT_TRUE(overlay.find_text("にほ"));
  const auto ime = editor_.ime_rect();
  ASSERT_TRUE(ime);
  EXPECT_GT(ime->x0, 0);
  EXPECT_GT(ime->height(), 0);
  // The commit inserts "日本" after "x": two characters, so the caret is at 3 although 6 bytes were
  // added.
  send(typed("日本"));
  EXPECT_EQ(editor_.text(), "x日本");
  EXPECT_EQ(editor_.caret(), 3u);
  RecordingScene after;
  editor_.draw_overlay(after, mono_, theme_);
  // After the commit the overlay draws nothing.
  EXPECT_TRUE(after.ops().empty());
}

// Covers a double click that selects a word, a press that collapses the selection, a drag that
// extends it, presses outside the editor, and the cursor shape over the text and over the gutter.
TEST_F(EditorTest, MouseSelectsByPressDragAndDoubleClick) {
  editor_.set_text("select name\nfrom tracks");
  draw();
  // Find where "tracks" starts from the drawn runs.
  RecordingScene scene = draw();
  double tracks_x = 0, tracks_y = 0;
  for (const TextRun& run : scene.texts()) {
    if (run.text == " tracks" || run.text == "tracks") {
      // When the run that holds "tracks" also holds the space before it, one character's width is
      // added so that tracks_x falls on the "t".
      tracks_x = run.top_left.x + (run.text[0] == ' ' ? 0.6 * 13 : 0);
      tracks_y = run.top_left.y;
    }
  }
  ASSERT_GT(tracks_x, 0);
  // A double click inside "tracks" selects the whole word.
  EXPECT_TRUE(editor_.handle_event(press(tracks_x + 10, tracks_y + 5, 2)));
  EXPECT_EQ(editor_.selected_text(), "tracks");
  editor_.handle_event({PointerRelease{{tracks_x, tracks_y}}, 0});
  // A single press collapses the selection to the pressed point.
  EXPECT_TRUE(editor_.handle_event(press(tracks_x + 1, tracks_y + 5)));
  EXPECT_EQ(editor_.selected_text(), "");
  // With the button still held, moving past the six letters of "tracks" drags the selection over
  // the word.
  EXPECT_TRUE(editor_.handle_event({PointerMove{{tracks_x + 6 * 7.8 + 1, tracks_y + 5}}, 0}));
  EXPECT_EQ(editor_.selected_text(), "tracks");
  editor_.handle_event({PointerRelease{{0, 0}}, 0});
  // After the release, pointer moves are no longer used.
  EXPECT_FALSE(editor_.handle_event({PointerMove{{5, 5}}, 0}));
  EXPECT_FALSE(editor_.handle_event(press(700, 10)));  // outside the editor
  EXPECT_EQ(editor_.cursor({tracks_x, tracks_y}), CursorShape::Text);
  EXPECT_EQ(editor_.cursor({2, 10}), CursorShape::Default);  // the gutter
}

// Checks that the wheel scrolls the text and the gutter, that keywords get the theme's
// accent_hover colour, that scrolling stops at the last line, and that a wheel outside the editor
// is not used.
TEST_F(EditorTest, WheelScrollsAndDrawingHasGutterAndColours) {
  std::string many;
  // 100 lines followed by an empty one, so the gutter counts up to 101.
  for (int i = 0; i < 100; ++i) many += "select " + std::to_string(i) + ";\n";
  editor_.set_text(many);
  send(key(Key::Home, mods::CTRL));
  RecordingScene top = draw();
  EXPECT_TRUE(top.find_text("1"));
  EXPECT_TRUE(editor_.handle_event({Wheel{{100, 100}, std::nullopt, Point{0, -5}}, 0}));
  RecordingScene scrolled = draw();
  EXPECT_FALSE(scrolled.find_text("1"));
  EXPECT_TRUE(scrolled.find_text("20"));
  const auto keyword = scrolled.find_text("select");
  ASSERT_TRUE(keyword);
  EXPECT_EQ(keyword->color, theme_.colors.accent_hover);
  // Scrolling cannot pass the last line.
  for (int i = 0; i < 50; ++i) send({Wheel{{100, 100}, Point{0, -400}, std::nullopt}, 0});
  RecordingScene bottom = draw();
  // Even after far more scrolling than the text needs, the gutter's 100 is still drawn.
  EXPECT_TRUE(bottom.find_text("100"));
  // x 900 lies outside the 600-wide editor drawn by draw(), so the event is not the editor's.
  EXPECT_FALSE(editor_.handle_event({Wheel{{900, 100}, std::nullopt, Point{0, -5}}, 0}));
}

// Typing at the end of a line wider than the editor scrolls sideways so the caret stays in view;
// Home scrolls back.
TEST_F(EditorTest, LongLinesScrollSidewaysToShowTheCaret) {
  const std::string line = "select " + std::string(200, 'x');
  type(line);
  RecordingScene at_end = draw();
  const auto keyword = at_end.find_text("select");
  ASSERT_TRUE(keyword);
  EXPECT_LT(keyword->top_left.x, 0);  // scrolled left past the gutter
  send(key(Key::Home));
  RecordingScene at_start = draw();
  const auto at_start_keyword = at_start.find_text("select");
  ASSERT_TRUE(at_start_keyword);
  const double origin = at_start_keyword->top_left.x;
  EXPECT_GT(origin, 0);
  // Shift turns the wheel sideways.
  EXPECT_TRUE(editor_.handle_event({Wheel{{100, 50}, std::nullopt, Point{0, -2}}, mods::SHIFT}));
  RecordingScene sideways = draw();
  const auto sideways_keyword = sideways.find_text("select");
  ASSERT_TRUE(sideways_keyword);
  EXPECT_LT(sideways_keyword->top_left.x, origin);
}

// Only keywords, strings, quoted identifiers, comments and numbers get spans. Unquoted names like
// x1 and n get none, and neither does "2nd".
TEST(SqlHighlight, TokensOfTheLanguage) {
  const std::string_view sql =
      "SELECT 'it''s', \"a \"\"b\", x1 -- note\nfrom t /* c */ WHERE n = 12.5e3 AND 2nd";
  const auto spans = highlight_sql(sql);
  std::vector<std::pair<std::string_view, SqlToken>> got;
  // Turns each span back into its source text so mismatches show as readable strings.
  for (const SqlSpan& s : spans) got.emplace_back(sql.substr(s.begin, s.end - s.begin), s.kind);
  const std::vector<std::pair<std::string_view, SqlToken>> want = {
      {"SELECT", SqlToken::Keyword},
      {"'it''s'", SqlToken::String},
      {"\"a \"\"b\"", SqlToken::Identifier},
      {"-- note", SqlToken::Comment},
      {"from", SqlToken::Keyword},
      {"/* c */", SqlToken::Comment},
      {"WHERE", SqlToken::Keyword},
      {"12.5e3", SqlToken::Number},
      {"AND", SqlToken::Keyword},
  };
  EXPECT_EQ(got, want);
  // Unterminated runs reach the end; keywords are whole words only.
  EXPECT_EQ(highlight_sql("'open").back(), (SqlSpan{0, 5, SqlToken::String}));
  EXPECT_EQ(highlight_sql("/* open").back(), (SqlSpan{0, 7, SqlToken::Comment}));
  EXPECT_TRUE(highlight_sql("selection fromage").empty());
  // Keyword lookup ignores letter case.
  EXPECT_TRUE(is_sql_keyword("Limit"));
  EXPECT_FALSE(is_sql_keyword("tracks"));
}

}  // namespace
}  // namespace vumo_ui

namespace vumo_ui {
namespace {

// "^" marks the anchor and "|" the caret ("|" alone: no selection).
struct Marked {
  std::string text;
  std::size_t anchor = 0;
  std::size_t caret = 0;
};

// Reads a marked string into text, anchor and caret, all in characters. Marks add nothing to the
// text.
Marked parse_marked(std::string_view marked) {
  Marked out;
  std::optional<std::size_t> anchor;
  for (char c : marked) {
    // `at` is the number of characters so far, so a mark after "é" sits at 1, not at byte 2.
    const std::size_t at = utf8::char_index(out.text, out.text.size());
    if (c == '^') {
      anchor = at;
    } else if (c == '|') {
      out.caret = at;
    } else {
      out.text += c;
    }
  }
  // With no "^" the anchor falls on the caret, which means no selection.
  out.anchor = anchor.value_or(out.caret);
  return out;
}

// The inverse of parse_marked. It shows "^" only for a non-empty selection, so a marked string
// round-trips.
std::string render_marked(const CodeEditor& editor) {
  std::string out;
  const std::string& text = editor.text();
  const std::size_t chars = utf8::char_index(text, text.size());
  std::size_t byte = 0;
  // The loop runs to `chars` inclusive so marks at the end of the text are written. For "ab" with
  // anchor 0 and caret 2 it gives "^ab|".
  for (std::size_t i = 0; i <= chars; ++i) {
    if (i == editor.anchor() && editor.anchor() != editor.caret()) out += '^';
    if (i == editor.caret()) out += '|';
    if (i == chars) break;
    const std::size_t next = utf8::next_char(text, byte);
    out.append(text, byte, next - byte);
    byte = next;
  }
  return out;
}

class EditorCommandsTest : public EditorTest {
 protected:
  // Starts from a fresh focused SQL editor with the parsed text and selection; the fixture's id is
  // not carried over.
  void load(std::string_view marked) {
    editor_ = CodeEditor::local().with_language(Language::Sql);
    editor_.set_focused(true);
    const Marked m = parse_marked(marked);
    editor_.set_text(m.text);
    editor_.set_selection(m.anchor, m.caret);
  }
};

// Each command is one undoable edit.
TEST_F(EditorCommandsTest, LineCommands) {
  struct Case {
    const char* name;
    const char* before;
    Event event;
    const char* after;
  };
  const Event comment = ctrl('/');
  const Event tab = key(Key::Tab);
  const Event untab = key(Key::Tab, mods::SHIFT);
  const Event duplicate = ctrl('d');
  // In the block comment case the caret sits at the start of "c", so that line is left out. "-- "
  // goes at the common indentation of two spaces, which turns "    b" into "  --   b".
  const std::vector<Case> cases = {
      {"comment a line", "sel|ect 1", comment, "-- sel|ect 1"},
      {"uncomment a line", "-- sel|ect 1", comment, "sel|ect 1"},
      {"uncomment without a space", "  --sel|ect", comment, "  sel|ect"},
      {"comment at the common indentation, blank lines kept", "^  a\n\n    b\n|c", comment,
       "^  -- a\n\n  --   b|\nc"},
      {"a mixed block is commented", "^-- a\nb|", comment, "^-- -- a\n-- b|"},
      {"a block of comments is uncommented", "x\n^  -- a\n  -- b|", comment, "x\n^  a\n  b|"},
      {"only blank lines: nothing", "  |\n", comment, "  |\n"},
      {"tab indents selected lines", "^a\n\nb|", tab, "^  a\n\n  b|"},
      {"tab in one line inserts", "a|b", tab, "a  |b"},
      {"shift tab outdents the caret's line", "  a|b", untab, "a|b"},
      {"shift tab removes a tab", "\tx|", untab, "x|"},
      {"shift tab outdents lines by up to two spaces", "^   a\n b\nc|", untab, "^ a\nb\nc|"},
      {"duplicate the caret's line", "a|b\nc", duplicate, "ab\na|b\nc"},
      {"duplicate selected lines", "^a\nb|\nc", duplicate, "a\nb\n^a\nb|\nc"},
      {"duplicate the last line", "x\ny|", duplicate, "x\ny\ny|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.before);
    const std::string before = editor_.text();
    EXPECT_TRUE(editor_.handle_event(c.event));
    EXPECT_EQ(render_marked(editor_), c.after);
    // Undo is checked only when the command changed the text, because the all-blank-lines case
    // leaves it as it was.
    if (editor_.text() != before) {
      send(ctrl('z'));
      EXPECT_EQ(editor_.text(), before);
    }
  }
}

// matching_brackets gives the character indices of a bracket pair when the caret is just before or
// just after one of the brackets. Brackets inside strings and comments are skipped.
TEST_F(EditorCommandsTest, MatchingBrackets) {
  using Pair = std::optional<std::pair<std::size_t, std::size_t>>;
  struct Case {
    const char* marked;
    Pair expected;
  };
  const std::vector<Case> cases = {
      {"|(a [b] c)", Pair({0, 8})},
      {"(|a [b] c)", Pair({0, 8})},  // just after the opening bracket
      {"(a |[b] c)", Pair({3, 5})},
      {"(a [b] c)|", Pair({0, 8})},
      {"'|(' (x)", std::nullopt},  // inside a string
      {"'(' |(x)", Pair({4, 6})},
      {"|(a", std::nullopt},         // no partner
      {"-- |(\n(x)", std::nullopt},  // inside a comment
      {"(a /* ) */ |)", Pair({0, 11})},
      {"a |b", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marked);
    load(c.marked);
    EXPECT_EQ(editor_.matching_brackets(), c.expected);
  }
}

// Ranges are in bytes, as find_matches returns them. A query with no word characters passes
// whole-word checks, and an empty query finds nothing.
TEST(FindMatches, CaseWordsAndCharacters) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  const FindOptions plain;
  const FindOptions cased{true, false};
  const FindOptions words{false, true};
  struct Case {
    const char* text;
    const char* query;
    FindOptions options;
    Ranges expected;
  };
  // é is two bytes, so its matches are {0,2} and {3,5}; É does not fold to é. "aaaa" gives two
  // matches, not three, because matches do not overlap.
  const std::vector<Case> cases = {
      {"Select select SELECTED", "select", plain, {{0, 6}, {7, 13}, {14, 20}}},
      {"Select select SELECTED", "select", cased, {{7, 13}}},
      {"Select select SELECTED", "select", words, {{0, 6}, {7, 13}}},
      {"a_b ab (ab)", "ab", words, {{4, 6}, {8, 10}}},
      {"aaaa", "aa", plain, {{0, 2}, {2, 4}}},
      {"\u00e9t\u00e9 \u00c9T\u00c9", "\u00e9", plain, {{0, 2}, {3, 5}}},  // only ASCII folds
      {"x.y", ".", words, {{1, 2}}},  // a query of non-word characters is never inside a word
      {"abc", "", plain, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.query);
    EXPECT_EQ(find_matches(c.text, c.query, c.options), c.expected);
  }
}

// Covers opening the bar, typing a query, stepping with Enter and Shift+Enter, toggling whole
// word, replacing one match and all matches, closing, and seeding the query from the selection.
TEST_F(EditorCommandsTest, FindAndReplaceFromTheKeyboard) {
  load("|select a from t where a = 1 and b = a");
  send(ctrl('f'));
  ASSERT_TRUE(editor_.find_bar().is_open());
  EXPECT_TRUE(editor_.find_bar().has_keyboard());
  send(typed("a"));
  // Typing searches from where the find started; Enter goes on, wrapping.
  EXPECT_EQ(render_marked(editor_), "select ^a| from t where a = 1 and b = a");
  // Enter moves from the "a" at 7 to the next match, the "a" at 22 in "where a".
  send(key(Key::Enter));
  EXPECT_EQ(render_marked(editor_), "select a from t where ^a| = 1 and b = a");
  // Going back twice goes from 22 to 7, then wraps round to the last "a".
  send(key(Key::Enter, mods::SHIFT));
  send(key(Key::Enter, mods::SHIFT));
  EXPECT_EQ(render_marked(editor_), "select a from t where a = 1 and b = ^a|");
  // Four matches: the three standalone "a"s and the "a" inside "and".
  EXPECT_EQ(editor_.matches().size(), 4u);  // "and" too
  // Whole word leaves out "and".
  send({KeyPress{Key::Character, U'w'}, mods::ALT});
  EXPECT_TRUE(editor_.find_bar().options().whole_word);

  // Ctrl+H on a match goes to the replace field; Enter replaces the match and selects the next.
  send(ctrl('h'));
  // The query is not empty, so Ctrl+H opens the replace row and puts the keyboard in the replace
  // field.
  ASSERT_TRUE(editor_.find_bar().replace_shown());
  send(typed("x"));
  EXPECT_EQ(editor_.find_bar().replacement(), "x");
  // Replaces the selected last "a" and moves on, wrapping round to the first "a".
  send(key(Key::Enter));
  EXPECT_EQ(render_marked(editor_), "select ^a| from t where a = 1 and b = x");
  // Replace all is one edit.
  send({KeyPress{Key::Enter}, mods::CTRL | mods::ALT});
  // Whole word is still on, so "and" keeps its "a".
  EXPECT_EQ(editor_.text(), "select x from t where x = 1 and b = x");
  send(ctrl('z'));
  EXPECT_EQ(editor_.text(), "select a from t where a = 1 and b = x");

  // Escape in the bar closes it; the matches go with it.
  send(key(Key::Escape));
  EXPECT_FALSE(editor_.find_bar().is_open());
  EXPECT_TRUE(editor_.matches().empty());
  // F3 with a selection opens the bar seeded with it.
  editor_.set_selection(0, 6);
  // F3 takes the one-line selection "select" as the query.
  send(key(Key::F3));
  EXPECT_EQ(editor_.find_bar().query(), "select");
}

}  // namespace
}  // namespace vumo_ui

namespace vumo_ui {
namespace {

// A source offering the words of a fixed list that start with the word
// before the caret (two characters at least unless asked), as the
// program's completion does.
EditorCompletions word_source(std::string_view text, std::size_t caret, bool explicit_request) {
  // Fixed candidates. The source returns `from` even when it offers nothing, so the editor knows
  // where a completion would begin.
  static const std::vector<std::string> words = {"select", "selection", "set", "sum"};
  // Walks back over word bytes to the start of the word that ends at the caret; the prefix is
  // measured in bytes.
  std::size_t from = caret;
  while (from > 0 && utf8::word_byte(text[from - 1])) --from;
  const std::string_view prefix = text.substr(from, caret - from);
  EditorCompletions out;
  out.from = from;
  // Without an explicit request, prefixes shorter than two bytes give an empty list, which keeps
  // the popup closed.
  if (!explicit_request && prefix.size() < 2) return out;
  for (const auto& w : words) {
    if (w.starts_with(prefix)) out.items.push_back({w, w, "keyword"});
  }
  return out;
}

// The labels of the open completion list, in the order shown.
std::vector<std::string> labels(const CodeEditor& editor) {
  std::vector<std::string> out;
  for (const auto& item : editor.completion().items()) out.push_back(item.label);
  return out;
}

// Covers a completion list that follows typing and backspacing, keeps the chosen entry, and
// accepts with Enter or Tab as a single edit. Escape, a space and caret movement close the list.
TEST_F(EditorTest, CompletionFollowsTypingAndAcceptsWithEnterOrTab) {
  editor_.set_completion_source(word_source);
  type("s");
  EXPECT_FALSE(editor_.completion_open()) << "one character is not enough";
  type("e");
  EXPECT_EQ(labels(editor_), (std::vector<std::string>{"select", "selection", "set"}));
  type("l");
  EXPECT_EQ(labels(editor_), (std::vector<std::string>{"select", "selection"}));
  send(key(Key::Down));
  EXPECT_EQ(editor_.completion().selected(), 1u);
  // Going from "sel" back to "se" widens the list again, and index 1 is still the chosen entry.
  send(key(Key::Backspace));  // keeps the list in step, and the chosen entry
  EXPECT_EQ(labels(editor_), (std::vector<std::string>{"select", "selection", "set"}));
  EXPECT_EQ(editor_.completion().selected(), 1u);
  // Accepting replaces the typed prefix "se" with the chosen "selection".
  send(key(Key::Enter));
  EXPECT_EQ(editor_.text(), "selection");
  EXPECT_FALSE(editor_.completion_open());
  send(ctrl('z'));
  EXPECT_EQ(editor_.text(), "se") << "accepting is one edit";

  // Escape closes; typing on asks again; a space ends the word.
  editor_.set_text("");
  type("su");
  ASSERT_TRUE(editor_.completion_open());
  EXPECT_TRUE(editor_.dismiss_overlay());
  EXPECT_FALSE(editor_.completion_open());
  type(" ");
  EXPECT_FALSE(editor_.completion_open());
  // Ctrl+Space asks without a prefix; Tab accepts; moving the caret closes.
  send(ctrl(' '));
  // An explicit request with an empty prefix matches all four words.
  EXPECT_EQ(labels(editor_).size(), 4u);
  // Tab accepts the first entry, "select", after "su ".
  send(key(Key::Tab));
  EXPECT_EQ(editor_.text(), "su select");
  send(ctrl(' '));
  ASSERT_TRUE(editor_.completion_open());
  send(key(Key::Left));
  EXPECT_FALSE(editor_.completion_open());
  EXPECT_EQ(editor_.text(), "su select");
}

// The find bar grows with the text scale: its texts stay apart and inside
// its fields and buttons at 1, 1.5 and 2.
TEST(FindBarLayout, TextsStayApartAtLargerScales) {
  // A renderer whose widths and line heights grow with the scale, so the bar's layout can be
  // checked at each text scale.
  class Scaled final : public TextRenderer {
   public:
    explicit Scaled(double scale) : scale_(scale) {}
    double measure(std::string_view text, double size) override {
      // Each character is 0.6 × size × scale wide; at size 13 and scale 2 that is 15.6.
      return static_cast<double>(utf8_length(text)) * 0.6 * size * scale_;
    }
    void draw_text(Scene& scene, std::string_view text, const Color& color, Point top_left,
                   double size, std::optional<double> max_width) override {
      scene.text(TextRun{std::string(text), color, top_left, size, max_width});
    }
    double line_height(double size) override { return size * 1.2 * scale_; }

   private:
    double scale_;
  };
  for (const double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    FindBar bar;
    bar.open(true, std::string("album"));
    bar.set_replacement("");
    Scaled renderer(scale);
    Theme theme = Theme::dark_theme();
    theme.text_scale = scale;
    RecordingScene scene;
    // Its right edge is 1270, the limit every text must end before.
    const Rect editor{300, 100, 1270, 500};
    bar.draw(scene, renderer, theme, editor, 3, 12);
    std::vector<Rect> texts;
    std::vector<std::string> names;
    for (const auto& run : scene.texts()) {
      if (run.text.empty()) continue;
      // Rebuilds each text's box from the same measures the bar used. A run's own size already
      // includes the scale, so the box grows twice with it, as the bar's texts do.
      const double width = renderer.measure(run.text, run.size);
      texts.push_back({run.top_left.x, run.top_left.y, run.top_left.x + width,
                       run.top_left.y + renderer.line_height(run.size)});
      names.push_back(run.text);
      EXPECT_LE(texts.back().x1, editor.x1) << run.text;
    }
    // The bar draws at least eight non-empty texts: the field texts, labels and buttons, and the
    // match count.
    ASSERT_GE(texts.size(), 8u);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      for (std::size_t j = i + 1; j < texts.size(); ++j) {
        const Rect& a = texts[i];
        const Rect& b = texts[j];
        // Two boxes overlap only when they cross by more than half a unit on both axes, so boxes
        // that merely touch still pass.
        EXPECT_FALSE(a.x0 < b.x1 - 0.5 && b.x0 < a.x1 - 0.5 && a.y0 < b.y1 - 0.5 &&
                     b.y0 < a.y1 - 0.5)
            << names[i] << " / " << names[j];
      }
    }
  }
}

}  // namespace
}  // namespace vumo_ui

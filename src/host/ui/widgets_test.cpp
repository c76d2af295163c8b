// Text input, buttons, empty state, status bubble and flap easing.
#include "host/ui/widgets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vumo_ui {
namespace {

using std::chrono::milliseconds;

// Stands in for the process clipboard so copy and paste can be checked. get returns the stored
// text and set replaces it.
class FakeClipboard final : public Clipboard {
 public:
  std::string get() override { return text; }
  void set(std::string_view t) override { text.assign(t); }
  std::string text;
};

// Builds a non-character key press with the modifier bits m, which default to none.
Event key(Key k, unsigned m = 0) {
  return {KeyPress{k, 0, false}, m};
}
// Builds a Character key press for c with only CTRL held. This is the shape the tests use for the
// select-all, copy, cut and paste shortcuts.
Event ctrl(char32_t c) {
  return {KeyPress{Key::Character, c, false}, mods::CTRL};
}
// Builds committed text with no modifiers, the event through which characters are inserted.
Event typed(std::string t) {
  return {TextInputEvent{std::move(t)}, 0};
}

// Each test installs its own fake clipboard and removes it afterwards, so later tests fall back to
// the default clipboard.
class TextInputTest : public ::testing::Test {
 protected:
  void SetUp() override { set_clipboard(&clip_); }
  void TearDown() override { set_clipboard(nullptr); }
  // Renders the input into the box from x 10 to 110, 28 high. Tests can then inspect the text
  // runs, the clip ops and the caret line in the recorded scene.
  RecordingScene draw(TextInput& input) {
    RecordingScene scene;
    input.draw(scene, mono_, theme_, {10, 0, 110, 28});
    return scene;
  }
  FakeClipboard clip_;
  MonoTextRenderer mono_;
  Theme theme_ = Theme::dark_theme();
};

// Events are refused until the input is focused. Backspace drops the typed "x", and Home then
// Shift+Right selects the first "l". Typing "L" replaces that selection, which gives "Localhost".
TEST_F(TextInputTest, EditsOnlyWhileFocused) {
  TextInput input =
      TextInput::local().with_id("db_connection_host").with_initial_value("localhost");
  EXPECT_EQ(input.id(), "db_connection_host");
  EXPECT_FALSE(input.handle_event(typed("x")));
  input.set_focused(true);
  EXPECT_TRUE(input.handle_event(typed("x")));
  EXPECT_EQ(input.text(), "localhostx");
  input.handle_event(key(Key::Backspace));
  input.handle_event(key(Key::Home));
  input.handle_event(key(Key::Right, mods::SHIFT));
  input.handle_event(typed("L"));
  EXPECT_EQ(input.text(), "Localhost");
  input.handle_event(key(Key::End, mods::SHIFT));  // from after "L" to the end
  input.handle_event(ctrl('c'));
  // Only the selected tail "ocalhost" is copied, not the leading "L".
  EXPECT_EQ(clip_.text, "ocalhost");
  clip_.text = "db.example\r\n";
  input.handle_event(ctrl('v'));
  // The paste replaces the selection, and the trailing "\r\n" of the clipboard text is not
  // inserted.
  EXPECT_EQ(input.text(), "Ldb.example");
  input.handle_event(key(Key::Backspace, mods::CTRL));
  // Ctrl+Backspace removes "example" back to the dot.
  EXPECT_EQ(input.text(), "Ldb.");
  // Enter and Tab are left unhandled, returning false.
  EXPECT_FALSE(input.handle_event(key(Key::Enter)));  // the owner's key
  EXPECT_FALSE(input.handle_event(key(Key::Tab)));
  // set_text followed by typing appends, so the caret sits at the end after set_text.
  input.set_text("5432");
  input.handle_event(typed("1"));
  EXPECT_EQ(input.text(), "54321");

  // An input method's composition shows at the caret until committed.
  EXPECT_TRUE(input.handle_event({TextEditing{"ほ", 1}, 0}));
  // The uncommitted composition does not change text() but is drawn right after it.
  EXPECT_EQ(input.text(), "54321");
  EXPECT_TRUE(draw(input).find_text("54321ほ"));
  ASSERT_TRUE(input.ime_rect());
  // The composition rect starts past the five committed characters: 10 + 5 × 7.8 = 49.
  EXPECT_GT(input.ime_rect()->x0, 10 + 5 * 7.8);
  // Committing "本" replaces the composition shown before.
  input.handle_event(typed("本"));
  EXPECT_EQ(input.text(), "54321本");
  EXPECT_TRUE(draw(input).find_text("54321本"));
}

// Masking blocks copy and cut but not paste.
TEST_F(TextInputTest, MaskedModeDrawsBulletsAndNeverCopies) {
  TextInput input = TextInput::local().with_id("db_connection_password").masked();
  EXPECT_TRUE(input.is_masked());
  input.set_focused(true);
  input.handle_event(typed("s3cret"));
  clip_.text = "before";
  // Select-all then copy and cut leaves the clipboard at "before", and cut does not remove the
  // text either.
  input.handle_event(ctrl('a'));
  input.handle_event(ctrl('c'));
  EXPECT_EQ(clip_.text, "before");
  input.handle_event(ctrl('x'));
  EXPECT_EQ(clip_.text, "before");
  EXPECT_EQ(input.text(), "s3cret");
  const RecordingScene scene = draw(input);
  // No drawn run may contain the plain text. Instead one bullet is drawn per character, six for
  // "s3cret".
  for (const TextRun& run : scene.texts()) EXPECT_EQ(run.text.find("s3cret"), std::string::npos);
  ASSERT_TRUE(scene.find_text("••••••"));
  // Pasting into a password field is allowed.
  clip_.text = "!";
  // End clears the select-all, so the paste appends instead of replacing.
  input.handle_event(key(Key::End));
  input.handle_event(ctrl('v'));
  EXPECT_EQ(input.text(), "s3cret!");
}

TEST_F(TextInputTest, PressPlacesTheCaretAndLongTextScrolls) {
  TextInput input = TextInput::local().with_initial_value("abcdef");
  input.set_focused(true);
  draw(input);
  // Mono: 7.8 per character at size 13; press between "ab" and "c".
  EXPECT_TRUE(input.handle_event({PointerPress{{10 + 2 * 7.8 + 1, 14}}, 0}));
  // The release ends the press before typing, and typing "|" shows where the caret landed.
  input.handle_event({PointerRelease{{0, 0}}, 0});
  input.handle_event(typed("|"));
  EXPECT_EQ(input.text(), "ab|cdef");
  EXPECT_FALSE(input.handle_event({PointerPress{{300, 14}}, 0}));  // outside the box

  // Forty characters are 40 × 7.8 = 312 wide, far more than the 100-wide box, so the text must
  // scroll.
  input.set_text(std::string(40, 'w'));
  const RecordingScene scene = draw(input);
  const auto run = scene.texts().front();
  EXPECT_LT(run.top_left.x, 10);  // shifted left so the caret at the end shows
  // The last op must pop the clip, so the overflowing text is drawn only inside the box.
  ASSERT_EQ(scene.ops().back().kind, SceneOp::Kind::PopClip);
  bool caret_inside = false;
  // Only the last Line op counts, and the test treats it as the caret.
  for (const SceneOp& op : scene.ops()) {
    if (op.kind == SceneOp::Kind::Line) caret_inside = op.from.x <= 110 && op.from.x >= 10;
  }
  EXPECT_TRUE(caret_inside);
}

// With no clipboard installed, clipboard() keeps text inside the process. That text survives while
// a fake is installed and is visible again once the fake is removed.
TEST(Clipboard, DefaultKeepsTextInProcessWithoutAWindow) {
  set_clipboard(nullptr);
  clipboard().set("select 1");
  EXPECT_EQ(clipboard().get(), "select 1");
  FakeClipboard fake;
  set_clipboard(&fake);
  clipboard().set("x");
  EXPECT_EQ(fake.text, "x");
  set_clipboard(nullptr);
  EXPECT_EQ(clipboard().get(), "select 1");
}

// A primary button fills an accent rounded rect with radius 6 and draws its label at size 12,
// centred.
TEST(Button, PrimaryAndSecondaryStyles) {
  const Theme theme = Theme::light_theme();
  MonoTextRenderer mono;
  RecordingScene primary;
  Button::paint(primary, mono, theme, {0, 0, 100, 32}, "Save", ButtonStyle::Primary, false);
  ASSERT_EQ(primary.ops()[0].kind, SceneOp::Kind::FillRoundedRect);
  EXPECT_EQ(primary.ops()[0].color, theme.colors.accent);
  EXPECT_DOUBLE_EQ(primary.ops()[0].radius, 6);
  const auto label = primary.find_text("Save");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->color, theme.colors.on_surface(theme.colors.accent));
  EXPECT_DOUBLE_EQ(label->size, 12);
  // Mono width at size 12 is 7.2 per character, so "Save" is 28.8 wide. Centred on 50, it starts
  // at x 35.6.
  EXPECT_DOUBLE_EQ(label->top_left.x, 50 - 4 * 7.2 / 2);

  RecordingScene hovered;
  // The last argument is hover, which switches the fill to accent_hover.
  Button::paint(hovered, mono, theme, {0, 0, 100, 32}, "Save", ButtonStyle::Primary, true);
  EXPECT_EQ(hovered.ops()[0].color, theme.colors.accent_hover);

  RecordingScene secondary;
  // A secondary button fills with surface_muted, then strokes a border as its second op. Its label
  // uses the plain text colour.
  Button::paint(secondary, mono, theme, {0, 0, 90, 10}, "Cancel", ButtonStyle::Secondary, false);
  EXPECT_EQ(secondary.ops()[0].color, theme.colors.surface_muted);
  EXPECT_DOUBLE_EQ(secondary.ops()[0].radius, 5);  // half the shorter side
  EXPECT_EQ(secondary.ops()[1].kind, SceneOp::Kind::StrokeRoundedRect);
  EXPECT_EQ(secondary.ops()[1].color, theme.colors.border);
  const auto cancel = secondary.find_text("Cancel");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->color, theme.colors.text);
}

// The empty state lays out into 0..800 from y 38. It draws the title at size 18, centred on x 400.
TEST(EmptyState, DrawsCentredAndReportsItsButton) {
  const Theme theme = Theme::dark_theme();
  MonoTextRenderer mono;
  EmptyState empty("No connection yet",
                   "Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and "
                   "run queries.",
                   "New connection", "db.new-connection");
  empty.layout({0, 38, 800, 600});
  RecordingScene scene;
  empty.draw(scene, mono, theme);
  const auto title = scene.find_text("No connection yet");
  ASSERT_TRUE(title);
  EXPECT_DOUBLE_EQ(title->size, 18);
  EXPECT_NEAR(title->top_left.x + mono.measure(title->text, 18) / 2, 400, 1e-9);
  int body_lines = 0;
  // Body text is wrapped at size 13 in text_muted, with no line wider than 420. The description
  // needs at least two lines.
  for (const TextRun& run : scene.texts()) {
    if (run.size == 13) {
      ++body_lines;
      EXPECT_EQ(run.color, theme.colors.text_muted);
      EXPECT_LE(mono.measure(run.text, 13), 420);
    }
  }
  EXPECT_GE(body_lines, 2);  // wrapped
  const Rect button = empty.button_rect();
  // A press at (1, 40) misses the button, so nothing is consumed and no press is recorded.
  EXPECT_FALSE(empty.handle_event({PointerPress{{1, 40}}, 0}));
  EXPECT_FALSE(empty.take_pressed());
  const Point centre{(button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2};
  // A press at the button's centre is consumed. take_pressed reports it once, then resets.
  EXPECT_TRUE(empty.handle_event({PointerPress{centre}, 0}));
  EXPECT_TRUE(empty.take_pressed());
  EXPECT_FALSE(empty.take_pressed());

  // The accessibility tree is a group labelled with the title, containing a button whose id is the
  // action name.
  const AccessNode node = empty.accessibility();
  EXPECT_EQ(node.role, "group");
  EXPECT_EQ(node.label, "No connection yet");
  const AccessNode* action = node.find("db.new-connection");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->role, "button");
  EXPECT_EQ(action->label, "New connection");
  // Triggering the default action by that id counts as a press, just like the pointer. An unknown
  // id is refused.
  EXPECT_TRUE(empty.action("db.new-connection", ActionKind::Default));
  EXPECT_TRUE(empty.take_pressed());
  EXPECT_FALSE(empty.action("db.other", ActionKind::Default));
}

// After a poke the bubble fades in over 150 ms. It holds full alpha until 2650 ms, then fades out
// over 400 ms, so alpha is 0.5 at 2850 ms and 0 at 3050 ms.
TEST(StatusBubble, FadesInHoldsAndFadesOut) {
  const Instant t0{};
  StatusBubble bubble;
  EXPECT_EQ(bubble.alpha(t0), 0);
  EXPECT_FALSE(bubble.needs_frame(t0));
  bubble.poke(t0);
  struct Case {
    int ms;
    double alpha;
    bool frame;
  };
  // needs_frame is true only while alpha is changing, which includes the first instant of the
  // fade-out at 2650 ms.
  const Case curve[] = {{0, 0, true},    {75, 0.5, true},   {150, 1, false},  {2000, 1, false},
                        {2650, 1, true}, {2850, 0.5, true}, {3050, 0, false}, {9000, 0, false}};
  for (const Case& c : curve) {
    EXPECT_NEAR(bubble.alpha(t0 + milliseconds(c.ms)), c.alpha, 1e-9) << c.ms;
    EXPECT_EQ(bubble.needs_frame(t0 + milliseconds(c.ms)), c.frame) << c.ms;
  }
  // During the hold, next_change points at the start of the fade-out. Once faded, there is none.
  EXPECT_EQ(bubble.next_change(t0 + milliseconds(1000)), t0 + milliseconds(2650));
  EXPECT_EQ(bubble.next_change(t0 + milliseconds(4000)), std::nullopt);

  // Hovered, it stays; leaving starts the hold again.
  bubble.poke(t0);
  bubble.set_hover(true, t0 + milliseconds(1000));
  // While hovered the bubble stays at 1 and asks for no frames.
  EXPECT_EQ(bubble.alpha(t0 + milliseconds(60000)), 1);
  EXPECT_FALSE(bubble.needs_frame(t0 + milliseconds(60000)));
  // Leaving restarts the 2500 ms hold from 60000 ms. The fade-out then starts at 62500 ms and is
  // half done at 62700 ms.
  bubble.set_hover(false, t0 + milliseconds(60000));
  EXPECT_EQ(bubble.alpha(t0 + milliseconds(62000)), 1);
  EXPECT_NEAR(bubble.alpha(t0 + milliseconds(62700)), 0.5, 1e-9);

  // A poke while visible does not flash it out and in.
  bubble.poke(t0);
  // The second poke comes at full alpha and does not restart the fade-in.
  bubble.poke(t0 + milliseconds(1000));
  EXPECT_EQ(bubble.alpha(t0 + milliseconds(1000)), 1);
  // Hovering a faded bubble does not bring it back.
  bubble.set_hover(true, t0 + milliseconds(9000));
  EXPECT_EQ(bubble.alpha(t0 + milliseconds(9100)), 0);
}

TEST(StatusBubble, PillSizeAndDrawing) {
  MonoTextRenderer mono;
  const Theme theme = Theme::dark_theme();
  // Width is 5 × 0.6 × 11.5 + 24 = 58.5, and height is 11.5 × 1.2 + 12 = 25.8.
  const auto [w, h] = StatusBubble::pill_size(mono, "ready", 11.5);
  EXPECT_DOUBLE_EQ(w, 5 * 0.6 * 11.5 + 24);
  EXPECT_DOUBLE_EQ(h, 11.5 * 1.2 + 12);
  RecordingScene scene;
  // The last argument scales the alpha of both the fill and the text. The text sits at half the
  // padding on each axis: x 12, y 6.
  StatusBubble::draw_pill(scene, mono, theme, {0, 0, w, h}, "ready", 11.5, 0.5);
  EXPECT_EQ(scene.ops()[0].kind, SceneOp::Kind::FillRoundedRect);
  EXPECT_DOUBLE_EQ(scene.ops()[0].radius, h / 2);
  EXPECT_DOUBLE_EQ(scene.ops()[0].color.a, 0.5);
  const auto text = scene.find_text("ready");
  ASSERT_TRUE(text);
  EXPECT_DOUBLE_EQ(text->top_left.x, 12);
  EXPECT_NEAR(text->top_left.y, 6, 1e-9);
  EXPECT_DOUBLE_EQ(text->color.a, 0.5);
  RecordingScene hidden;
  // At alpha 0 nothing is drawn at all.
  StatusBubble::draw_pill(hidden, mono, theme, {0, 0, w, h}, "ready", 11.5, 0);
  EXPECT_TRUE(hidden.ops().empty());
}

// reveal() eases revealed into 0..1 and never decreases, even for inputs outside that range. Both
// ends are exact and 0.5 maps to itself.
TEST(FlapState, EasingEndpointsAndMonotony) {
  FlapState flap;
  const double points[] = {-0.5, 0, 0.1, 0.25, 0.5, 0.75, 0.9, 1, 1.5};
  double previous = -1;
  for (const double p : points) {
    flap.revealed = p;
    EXPECT_GE(flap.reveal(), previous);
    EXPECT_GE(flap.reveal(), 0);
    EXPECT_LE(flap.reveal(), 1);
    previous = flap.reveal();
  }
  flap.revealed = 0;
  EXPECT_EQ(flap.reveal(), 0);
  EXPECT_EQ(flap.slide(), 0);
  flap.revealed = 1;
  EXPECT_EQ(flap.reveal(), 1);
  EXPECT_EQ(flap.slide(), 1);
  flap.revealed = 0.5;
  EXPECT_DOUBLE_EQ(flap.reveal(), 0.5);
  flap.revealed = 0.1;
  // Early progress is slowed, so 0.1 maps below 0.1.
  EXPECT_LT(flap.reveal(), 0.1);  // eased: starts slowly
}

}  // namespace
}  // namespace vumo_ui

/*
 * These tests drive a PasswordDialog through a Fixture that opens it for a connection named
 * "Analytics" and draws it into a recording scene. After each event that leaves the dialog open,
 * the Fixture draws again, so scene queries see the current frame. The first test follows a typed
 * password from text input to the submitted answer, checking the masking, the remember box, the
 * accessible tree, and that reopening starts over. The second checks the refused wording and the
 * keyring note, the accessible ids and their order, automation actions, and each way of closing
 * that yields no answer.
 */
#include "views/password_dialog.h"

#include <gtest/gtest.h>

#include "views/testing_renderer.h"

namespace db_client {
namespace {

using testing::FixedWidthRenderer;
using vumo_ui::ActionKind;
using vumo_ui::Event;
using vumo_ui::Key;
using vumo_ui::KeyPress;
using vumo_ui::PointerPress;
using vumo_ui::RecordingScene;
using vumo_ui::Rect;
using vumo_ui::TextInputEvent;
using vumo_ui::Theme;

constexpr Rect WINDOW{0, 0, 1280, 800};

// The constructor opens the dialog and draws it once, so the rects read later (cancel_rect,
// remember_rect, box) are laid out before any test uses them.
struct Fixture {
  PasswordDialog dialog;
  FixedWidthRenderer renderer;
  Theme theme = Theme::dark_theme();
  RecordingScene scene;
  Uuid id = Uuid::random();

  explicit Fixture(bool refused = false, std::string note = {}) {
    dialog.open(id, "Analytics", refused, std::move(note));
    redraw();
  }
  void redraw() {
    scene.clear();
    dialog.draw(scene, renderer, theme, WINDOW);
  }
  PasswordDialog::Outcome send(const Event& e) {
    auto outcome = dialog.handle_event(e);
    // Draws again only while the dialog is open; after a close, the scene keeps the last frame
    // that was drawn.
    if (dialog.is_open()) redraw();
    return outcome;
  }
};

// The character defaults to 0 for keys that type nothing, such as Tab, Enter and Escape.
Event key(Key k, char32_t c = 0) {
  return Event{KeyPress{.key = k, .character = c}};
}

TEST(PasswordDialog, TypedPasswordLeavesOnlyInTheAnswer) {
  Fixture f;
  EXPECT_EQ(f.dialog.title(), "Password for Analytics");
  EXPECT_TRUE(f.scene.find_text("The server asks for a password."));
  // The two inputs add up to "s3cret " with its trailing space, which the answer must keep
  // exactly.
  f.send(Event{TextInputEvent{.text = "s3cr"}});
  f.send(Event{TextInputEvent{.text = "et "}});
  EXPECT_FALSE(f.scene.find_text("s3cret ")) << "drawn masked";
  // Tab to the box, Space ticks it and types nothing.
  f.send(key(Key::Tab));
  // With the box focused, a Space key press ticks it, and the following text input " " must not
  // reach the password. The answer below still ends in a single space.
  f.send(key(Key::Character, U' '));
  f.send(Event{TextInputEvent{.text = " "}});
  EXPECT_TRUE(f.dialog.remember());
  const auto tree = f.dialog.accessibility();
  ASSERT_TRUE(tree);
  // No child of the accessible tree may carry a value, so the typed password cannot be read
  // through the accessibility tree.
  for (const auto& child : tree->children) {
    EXPECT_FALSE(child.value.has_value()) << child.label << " shows a value";
  }
  const auto answer = f.send(key(Key::Enter)).answer;
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->connection_id, f.id);
  EXPECT_EQ(answer->password, "s3cret ");
  EXPECT_TRUE(answer->remember);
  EXPECT_FALSE(f.dialog.is_open());
  // Reopening for the same id must untick the box. Connecting at once must give an empty password,
  // which shows the input was emptied when the dialog closed.
  f.dialog.open(f.id, "Analytics", false, "");
  EXPECT_FALSE(f.dialog.remember()) << "remembering is asked each time";
  EXPECT_EQ(
      f.dialog.action("db.password.connect", ActionKind::Default, std::nullopt).answer->password,
      "")
      << "each prompt starts empty";
}

TEST(PasswordDialog, RefusedNoteAndTheWaysOut) {
  Fixture f(true, "A remembered password could not be read: The system keyring is locked.");
  // Both wrap onto lines of the box's width (this renderer's letters are wide).
  const auto lines_in = [&](const vumo_ui::Color& color) {
    std::string joined;
    for (const auto& run : f.scene.texts()) {
      if (run.color != color) continue;
      EXPECT_LE(f.renderer.measure(run.text, run.size), f.dialog.box().width() - 48);
      joined += (joined.empty() ? "" : " ") + run.text;
    }
    return joined;
  };
  EXPECT_EQ(lines_in(f.theme.colors.warning),
            "A remembered password could not be read: The system keyring is locked.");
  // Uses find rather than equality, so other muted runs may come before or after the refused
  // sentence.
  EXPECT_NE(
      lines_in(f.theme.colors.text_muted).find("The server refused the password. Enter it again."),
      std::string::npos);
  const auto tree = f.dialog.accessibility();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->role, "dialog");
  std::vector<std::string> ids;
  // A child without an id contributes "", so it still shows up as a mismatch in the comparison.
  for (const auto& child : tree->children) ids.push_back(child.control_id.value_or(""));
  EXPECT_EQ(ids, (std::vector<std::string>{"db.password.field", "db.password.remember",
                                           "db.password.note", "db.password.cancel",
                                           "db.password.connect"}));
  EXPECT_TRUE(tree->children[0].has_state("password"));

  // Automation: set the value, tick the box, connect.
  EXPECT_TRUE(f.dialog.action("db.password.field", ActionKind::SetValue, "pw").handled);
  EXPECT_TRUE(f.dialog.action("db.password.remember", ActionKind::Toggle, std::nullopt).handled);
  // An id outside "db.password." is left unhandled.
  EXPECT_FALSE(f.dialog.action("db.modal.save", ActionKind::Default, std::nullopt).handled);
  const auto answer = f.dialog.action("db.password.connect", ActionKind::Default, std::nullopt);
  ASSERT_TRUE(answer.answer);
  EXPECT_EQ(answer.answer->password, "pw");
  EXPECT_TRUE(answer.answer->remember);

  // Each closer runs on a fresh Fixture that already holds typed text, so a closer that submitted
  // by mistake would return an answer.
  const struct {
    const char* what;
    Event event;
  } closers[] = {
      {"Escape", key(Key::Escape)},
      {"a press outside", Event{PointerPress{.pos = {5, 5}}}},
  };
  for (const auto& c : closers) {
    Fixture g;
    g.send(Event{TextInputEvent{.text = "typed"}});
    const auto out = g.send(c.event);
    EXPECT_TRUE(out.handled) << c.what;
    EXPECT_FALSE(out.answer) << c.what;
    EXPECT_FALSE(g.dialog.is_open()) << c.what;
  }
  Fixture cancel;
  const Rect button = cancel.dialog.cancel_rect();
  // Presses one unit inside the cancel button's top-left corner.
  EXPECT_FALSE(cancel.send(Event{PointerPress{.pos = {button.x0 + 1, button.y0 + 1}}}).answer);
  EXPECT_FALSE(cancel.dialog.is_open());
  Fixture box;
  const Rect remember = box.dialog.remember_rect();
  // Presses near the right edge of the remember rect, which the message says is where the label
  // lies, not the box itself.
  box.send(Event{PointerPress{.pos = {remember.x1 - 2, remember.y0 + 2}}});
  EXPECT_TRUE(box.dialog.remember()) << "the label ticks the box too";
}

}  // namespace
}  // namespace db_client

/*
 * Checks the host key dialog's keyboard defaults and how it marks focus. Each keyboard case opens
 * a fresh dialog, feeds key events through handle_event and checks only the final Outcome. The
 * focus test reads the accessibility tree and searches the ops of a recording scene for the focus
 * ring around a button.
 */
#include "views/host_key_dialog.h"

#include <gtest/gtest.h>

#include "views/testing_renderer.h"

namespace db_client {
namespace {

using vumo_ui::Event;
using vumo_ui::Key;
using vumo_ui::KeyPress;

HostKeyQuestion question() {
  return {"bastion.example.com", 2222, "ssh-ed25519",
          "SHA256:p1Vx6wQv8o0mK3b1Z8uY0fJzq7sA9cN2dE5rT4hG6kL"};
}

// Non-character keys carry character 0.
Event key(Key k, char32_t ch = 0) {
  return Event{KeyPress{.key = k, .character = ch}};
}

// Looks only at direct children and returns null when the id is absent; the tests dereference the
// result at once.
const vumo_ui::AccessNode* child(const vumo_ui::AccessNode& root, std::string_view id) {
  for (const auto& c : root.children) {
    if (c.control_id == id) return &c;
  }
  return nullptr;
}

// Declining is the keyboard's default; trusting takes a deliberate move.
TEST(HostKeyDialog, KeyboardDeclinesUnlessMovedToTrust) {
  struct Case {
    std::vector<Event> keys;
    bool trusted;
  };
  // Only the last event's Outcome counts. For example, Tab then Tab brings the focus back to
  // Cancel, so the final Enter declines.
  const Case cases[] = {
      {{key(Key::Enter)}, false},
      {{key(Key::Escape)}, false},
      {{key(Key::Character, U' ')}, false},
      {{key(Key::Tab), key(Key::Enter)}, true},
      {{key(Key::Right), key(Key::Character, U' ')}, true},
      {{key(Key::Tab), key(Key::Escape)}, false},
      {{key(Key::Tab), key(Key::Tab), key(Key::Enter)}, false},
  };
  const Uuid id = Uuid::random();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    HostKeyDialog dialog;
    dialog.open(id, "Production", question());
    HostKeyDialog::Outcome last;
    for (const Event& e : cases[i].keys) last = dialog.handle_event(e);
    EXPECT_FALSE(dialog.is_open());
    EXPECT_EQ(last.trusted.has_value(), cases[i].trusted);
    if (last.trusted) {
      EXPECT_EQ(last.trusted->connection_id, id);
      EXPECT_EQ(last.trusted->fingerprint, question().fingerprint);
    }
  }
}

TEST(HostKeyDialog, FocusIsMarkedAndDrawnAndStartsOnCancel) {
  HostKeyDialog dialog;
  dialog.open(Uuid::random(), "Production", question());
  testing::FixedWidthRenderer renderer(0.6);
  const vumo_ui::Theme theme = vumo_ui::Theme::dark_theme();
  // The button argument is a reference to the dialog's own rectangle, and draw rewrites that
  // rectangle in place. So the comparison sees the position just laid out, even on the first call,
  // and a fresh scene each time reflects the current focus.
  const auto ring_around = [&](const vumo_ui::Rect& button) {
    vumo_ui::RecordingScene scene;
    dialog.draw(scene, renderer, theme, {0, 0, 1280, 800});
    for (const auto& op : scene.ops()) {
      if (op.kind == vumo_ui::SceneOp::Kind::StrokeRoundedRect &&
          op.color == theme.colors.border_focus && op.rect.x0 < button.x0 &&
          op.rect.x1 > button.x1 && op.rect.y0 < button.y0 && op.rect.y1 > button.y1) {
        return true;
      }
    }
    return false;
  };
  auto tree = dialog.accessibility();
  ASSERT_TRUE(tree);
  EXPECT_TRUE(child(*tree, "db.hostkey.cancel")->has_state("focused"));
  EXPECT_FALSE(child(*tree, "db.hostkey.trust")->has_state("focused"));
  EXPECT_TRUE(ring_around(dialog.cancel_rect()));
  (void)dialog.handle_event(key(Key::Tab));
  tree = dialog.accessibility();
  EXPECT_TRUE(child(*tree, "db.hostkey.trust")->has_state("focused"));
  EXPECT_TRUE(ring_around(dialog.trust_rect()));
  EXPECT_FALSE(ring_around(dialog.cancel_rect()));
  // Opened again, the focus is back on Cancel.
  dialog.close();
  dialog.open(Uuid::random(), "Production", question());
  EXPECT_TRUE(child(*dialog.accessibility(), "db.hostkey.cancel")->has_state("focused"));
}

}  // namespace
}  // namespace db_client

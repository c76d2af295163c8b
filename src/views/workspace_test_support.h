// views/workspace_test_support.h
//
// The fixture of the workspace tests: a workspace over a real Session,
// framed on a recording scene with the monospaced test renderer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "engines/sample_db.h"
#include "views/testing_renderer.h"
#include "views/workspace.h"
#include "views/workspace_palette.h"

namespace db_client::workspace_testing {

using namespace std::chrono_literals;
using testing::ops_of;
using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::Color;
using vumo_ui::Event;
using vumo_ui::Instant;
using vumo_ui::Key;
using vumo_ui::KeyPress;
using vumo_ui::Point;
using vumo_ui::PointerMove;
using vumo_ui::PointerPress;
using vumo_ui::RecordingScene;
using vumo_ui::Rect;
using vumo_ui::SceneOp;
using vumo_ui::Theme;
namespace mods = vumo_ui::mods;

constexpr Rect WINDOW{0, 0, 1280, 800};
inline const std::string CATALOG_VIEW_SQL =
    "SELECT track, artist, album, genre, unit_price\nFROM track_catalog\nORDER BY artist, "
    "album\nLIMIT 50;";

inline Event press_at(double x, double y) {
  return Event{PointerPress{.pos = {x, y}}};
}
inline Event move_to(double x, double y) {
  return Event{PointerMove{.pos = {x, y}}};
}
inline Event key(Key k, unsigned modifiers = 0, char32_t ch = 0) {
  return Event{KeyPress{.key = k, .character = ch}, modifiers};
}

inline bool near(double a, double b) {
  return std::fabs(a - b) < 1e-9;
}
inline bool near(const Rect& a, const Rect& b) {
  return near(a.x0, b.x0) && near(a.y0, b.y0) && near(a.x1, b.x1) && near(a.y1, b.y1);
}

template <class T>
inline bool only_intent(const EventOutcome& out) {
  return out.intents.size() == 1 && std::holds_alternative<T>(out.intents[0]);
}
inline bool not_handled(const EventOutcome& out) {
  return !out.consumed && !out.commit && out.intents.empty();
}

// The run the confirmation shows for `sql` (one statement, or a script).
inline RunPlan pending_plan(std::string_view sql) {
  RunPlan plan = plan_script_run(sql, EngineKind::SQLite);
  plan.script = plan.statements.size() > 1;
  return plan;
}

// A workspace over a session, framed at the window each time.
struct Fixture {
  Session session;
  std::optional<RunPlan> pending;
  Workspace ws;
  vumo_ui::MonoTextRenderer renderer;
  Theme theme = Theme::dark_theme();
  WorkspacePalette pal = WorkspacePalette::from(theme.colors);
  RecordingScene scene;
  Instant now = Instant{} + 1000s;
  Rect window = WINDOW;

  explicit Fixture(Session s = Session::demo(), Rect w = WINDOW)
      : session(std::move(s)), window(w) {
    frame();
  }
  WorkspaceContext ctx() { return {session, pending}; }
  void frame() {
    ws.layout(ctx(), window, now);
    scene.clear();
    ws.draw(scene, renderer, theme, ctx());
  }
  void resize(double w, double h) {
    window = {0, 0, w, h};
    frame();
  }
  EventOutcome send(const Event& e) {
    auto out = ws.handle_event(e, ctx());
    frame();
    return out;
  }
  EventOutcome act(std::string_view id, ActionKind kind = ActionKind::Default,
                   std::optional<std::string> value = std::nullopt) {
    auto out = ws.action(id, kind, value, ctx());
    frame();
    return out;
  }
  // The first filled (plain or rounded) rectangle equal to `r`.
  std::optional<SceneOp> fill_at(const Rect& r) const {
    for (const auto& op : scene.ops()) {
      if ((op.kind == SceneOp::Kind::FillRect || op.kind == SceneOp::Kind::FillRoundedRect) &&
          near(op.rect, r)) {
        return op;
      }
    }
    return std::nullopt;
  }
  std::optional<SceneOp> circle_at(Point c, double r) const {
    for (const auto& op : ops_of(scene, SceneOp::Kind::FillCircle)) {
      if (near(op.rect, Rect{c.x - r, c.y - r, c.x + r, c.y + r})) return op;
    }
    return std::nullopt;
  }
  // What the frame drew, as values that compare without dereferencing: a
  // missing fill, dot or text fails the expectation instead of the binary.
  std::optional<Color> fill_color(const Rect& r) const {
    const auto op = fill_at(r);
    return op ? std::optional(op->color) : std::nullopt;
  }
  std::optional<Color> circle_color(Point c, double r) const {
    const auto op = circle_at(c, r);
    return op ? std::optional(op->color) : std::nullopt;
  }
  std::optional<Point> text_at(std::string_view text) const {
    const auto run = scene.find_text(text);
    return run ? std::optional(run->top_left) : std::nullopt;
  }
  std::optional<Color> text_color(std::string_view text) const {
    const auto run = scene.find_text(text);
    return run ? std::optional(run->color) : std::nullopt;
  }
  std::ptrdiff_t index_of_fill(const Rect& r, const Color& c) const {
    const auto& ops = scene.ops();
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if ((ops[i].kind == SceneOp::Kind::FillRect ||
           ops[i].kind == SceneOp::Kind::FillRoundedRect) &&
          near(ops[i].rect, r) && ops[i].color == c) {
        return static_cast<std::ptrdiff_t>(i);
      }
    }
    return -1;
  }
  // The node with control id `id` in a fresh tree, valid until the next
  // call; null (and a failure recorded) when there is none, so callers
  // ASSERT_NE before using it.
  const AccessNode* node(std::string_view id) {
    tree_ = ws.accessibility(ctx());
    const AccessNode* found = tree_ ? tree_->find(id) : nullptr;
    if (found == nullptr) ADD_FAILURE() << "no node " << id;
    return found;
  }
  std::optional<AccessNode> tree_;
};

// A session holding only the connected sample: no query result yet.
inline Session sample_only() {
  Session s;
  s.add_connection(sample_connection(), "");
  s.settle();
  return s;
}

}  // namespace db_client::workspace_testing

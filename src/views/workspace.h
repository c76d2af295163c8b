// views/workspace.h
//
// The workspace's layout, drawing and input routing: a sidebar with the
// connection list, the New connection button and the schema tree; a content
// area with the Query, Data and Structure tabs; and the overlays (scrim,
// status bubble, destructive-statement confirmation, connection dialog).
//
// The view reads the Session and never changes it: input that asks for work
// (connect, remove, run, select a relation, …) comes back as intents that the
// application executes. Hit-testing uses the rectangles of the last drawn
// frame. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engines/connection_config.h"
#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/access.h"
#include "host/ui/code_editor.h"
#include "host/ui/events.h"
#include "host/ui/widgets.h"
#include "session/session.h"
#include "views/connection_dialog.h"
#include "views/grid.h"
#include "views/schema_tree.h"

namespace db_client {

enum class WorkspaceTab { Query, Data, Structure };

// The SQL snippets of the Snippets menu, in menu order.
struct Snippet {
  const char* label;
  const char* sql;
};
[[nodiscard]] const std::vector<Snippet>& sql_snippets();

namespace intent {
struct OpenDialog {};
struct Connect {
  std::size_t index;
};
struct Remove {
  std::size_t index;
};
struct SelectRelation {
  std::string schema;
  std::string name;
};
// The tab became active; switching to Data asks for the selected relation's rows.
struct TabChanged {
  WorkspaceTab tab;
};
struct RunEditor {};
struct ConfirmPending {};
struct DiscardPending {};
struct SaveConnection {
  ConnectionConfig config;
};
}  // namespace intent

using WorkspaceIntent =
    std::variant<intent::OpenDialog, intent::Connect, intent::Remove, intent::SelectRelation,
                 intent::TabChanged, intent::RunEditor, intent::ConfirmPending,
                 intent::DiscardPending, intent::SaveConnection>;

// What the view needs to know besides the Session.
struct WorkspaceContext {
  const Session& session;
  const std::optional<std::string>& pending_statement;
};

class Workspace {
 public:
  Workspace();

  // Layout before each frame (Algorithms of the layout: narrow/wide, flap
  // animation, rectangles).
  void layout(const WorkspaceContext& ctx, const vumo_ui::Rect& window, vumo_ui::Instant now);
  void draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer, const vumo_ui::Theme& theme,
            const WorkspaceContext& ctx);
  // Routes one event; consumed events and the intents they produced.
  struct EventOutcome {
    bool consumed = false;
    bool commit = false;
    std::vector<WorkspaceIntent> intents;
  };
  EventOutcome handle_event(const vumo_ui::Event& event, const WorkspaceContext& ctx);

  [[nodiscard]] std::optional<vumo_ui::AccessNode> accessibility(const WorkspaceContext& ctx);
  EventOutcome action(std::string_view control_id, vumo_ui::ActionKind kind,
                      const std::optional<std::string>& value, const WorkspaceContext& ctx);

  // True while the flap animation or the bubble's fade still moves.
  [[nodiscard]] bool animating(vumo_ui::Instant now) const;

  // State the application reaches.
  vumo_ui::CodeEditor& editor() { return editor_; }
  ConnectionDialog& dialog() { return dialog_; }
  SchemaTree& tree() { return tree_; }
  vumo_ui::FlapState& flap() { return flap_; }
  vumo_ui::StatusBubble& bubble() { return bubble_; }
  [[nodiscard]] WorkspaceTab tab() const { return tab_; }
  void set_tab(WorkspaceTab tab) { tab_ = tab; }
  void set_bubble_forced(bool forced) { bubble_forced_ = forced; }
  [[nodiscard]] bool snippets_open() const { return snippets_open_; }
  // Opens the sidebar (the catalog-focus operation).
  void open_sidebar() { flap_.open = vumo_ui::FlapState::Open::Open; }
  // Inverts the sidebar's effective open state.
  void toggle_sidebar();
  [[nodiscard]] bool narrow() const { return narrow_; }
  // The pointer at the last pointer move.
  [[nodiscard]] vumo_ui::Point pointer() const { return pointer_; }
  [[nodiscard]] bool sidebar_effectively_open() const;
  // The status text the bubble and the status node show.
  [[nodiscard]] static std::string status_text(const Session& session);

  // Rectangles of the last layout/draw, for tests and hit-testing.
  struct Rects {
    vumo_ui::Rect window, sidebar, content, scrim, toggle, run, snippets, new_connection,
        confirm_run, confirm_cancel, tree, empty, editor, query_grid, data_grid, snippets_menu;
  };
  [[nodiscard]] const Rects& rects() const { return rects_; }
  [[nodiscard]] bool toggle_shown() const { return toggle_shown_; }

 private:
  double flap_target() const;
  void draw_tabs(vumo_ui::Scene&, vumo_ui::TextRenderer&, const vumo_ui::Theme&,
                 const WorkspaceContext&);
  void draw_query_tab(vumo_ui::Scene&, vumo_ui::TextRenderer&, const vumo_ui::Theme&,
                      const WorkspaceContext&);
  void draw_data_tab(vumo_ui::Scene&, vumo_ui::TextRenderer&, const vumo_ui::Theme&,
                     const WorkspaceContext&);
  void draw_sidebar(vumo_ui::Scene&, vumo_ui::TextRenderer&, const vumo_ui::Theme&,
                    const WorkspaceContext&);
  void draw_toggle(vumo_ui::Scene&, const vumo_ui::Theme&);
  void draw_bubble(vumo_ui::Scene&, vumo_ui::TextRenderer&, const vumo_ui::Theme&,
                   const WorkspaceContext&);
  void draw_confirmation(vumo_ui::Scene&, vumo_ui::TextRenderer&, const vumo_ui::Theme&,
                         const WorkspaceContext&);
  void adopt_results(const Session& session, vumo_ui::TextRenderer& renderer);
  EventOutcome press(vumo_ui::Point p, const WorkspaceContext& ctx);
  void select_relation(std::string schema, std::string name, EventOutcome& out);
  bool sidebar_visible() const;

  WorkspaceTab tab_ = WorkspaceTab::Query;
  vumo_ui::Point pointer_{-1, -1};
  std::optional<std::size_t> hovered_connection_;
  bool run_hovered_ = false;
  bool snippets_open_ = false;
  bool bubble_forced_ = false;
  vumo_ui::FlapState flap_;
  std::optional<vumo_ui::Instant> flap_clock_;
  vumo_ui::Instant now_{};
  bool narrow_ = false;
  bool toggle_shown_ = false;
  Rects rects_;
  std::vector<std::pair<WorkspaceTab, vumo_ui::Rect>> tab_targets_;
  std::vector<std::pair<std::size_t, vumo_ui::Rect>> connection_targets_;
  std::vector<std::pair<std::size_t, vumo_ui::Rect>> remove_targets_;
  std::uint64_t adopted_result_ = 0;
  std::uint64_t adopted_page_ = 0;
  GridState query_grid_;
  GridState data_grid_;
  SchemaTree tree_;
  ConnectionDialog dialog_;
  vumo_ui::CodeEditor editor_;
  vumo_ui::EmptyState empty_;
  vumo_ui::StatusBubble bubble_;
  std::optional<std::string> last_bubble_text_;  // of the previous frame
  double text_scale_ = 1.0;
};

}  // namespace db_client

// views/query_tab.h
//
// The Query tab: a toolbar (Run, Snippets with its menu of saved queries,
// Run script), the SQL editor (the host's code editor, bound to the shared
// document's text by the application), a status line for the Session's query
// state, the messages of the last script (one line per statement that ran)
// and the query grid with the current query result, or the plan of a
// statement in its place. A failure that the engine located is underlined
// in the editor while the editor still holds the statement, and a press on
// the status line (or its node's action) moves the caret there.
//
// The grid adopts a result when the Session's result generation moves on.
// Hit-testing uses the rectangles of the last drawn frame. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/access.h"
#include "host/ui/code_editor.h"
#include "host/ui/events.h"
#include "host/ui/widgets.h"
#include "views/grid.h"
#include "views/query_plan.h"
#include "views/status_line.h"
#include "views/workspace_region.h"

namespace db_client {

// An entry of the Snippets menu.
struct Snippet {
  std::string label;
  std::string sql;
  friend bool operator==(const Snippet&, const Snippet&) = default;
};
// The demonstration's example statements (the Snippets menu of the demo
// workspace offers them after the saved queries).
[[nodiscard]] const std::vector<Snippet>& sql_snippets();

// One editor tab as the strip shows it.
struct EditorTabChip {
  std::string id;
  std::string name;
  bool closable = true;  // the first tab is not
  friend bool operator==(const EditorTabChip&, const EditorTabChip&) = default;
};

class QueryTab {
 public:
  QueryTab();

  // The editor's tabs and the one shown. With a single tab no strip is
  // drawn and the editor keeps the whole band.
  void set_editor_tabs(std::vector<EditorTabChip> tabs, std::string active);
  [[nodiscard]] const std::vector<EditorTabChip>& editor_tabs() const { return tabs_; }
  [[nodiscard]] const std::string& active_editor_tab() const { return active_tab_; }
  // The shown tab's chip in the strip (empty without a strip). When the
  // tabs do not all fit, the strip shows a run of them with this one in it.
  [[nodiscard]] vumo_ui::Rect active_chip() const;

  // Places the editor and the grid in the content area (below the tab bar
  // and the toolbar band, both as tall as `text_scale` asks); the grid ends
  // at `grid_bottom` (8 above the content's bottom when not given).
  void layout(const vumo_ui::Rect& content, double text_scale = 1.0,
              std::optional<double> grid_bottom = std::nullopt);
  // Takes the Session's query result into the grid when it is newer than
  // the one shown (sort and hover stay, scrolling restarts); rows fetched
  // into the same result join the grid's order (sorted again once no Fetch
  // all is running).
  void adopt_result(const Session& session, vumo_ui::TextRenderer& renderer);
  // Forgets the toolbar and menu targets; the next draw records them again.
  void clear_targets();
  // Toolbar, editor, status line, grid (with a result) and the open menu.
  // While a statement runs, Run is a Stop button with the time since the
  // statement started (at `now`).
  void draw(const Canvas& canvas, const vumo_ui::Rect& content, const Session& session,
            vumo_ui::Instant now);

  // A press on Run (Stop while a statement runs), on Snippets, inside the
  // open menu (an entry replaces the editor text; any other press only
  // closes the menu and is not matched), on the status line of a located
  // failure (the caret goes to the error) or on the grid's header (sorts).
  // False when none matched.
  bool press(vumo_ui::Point p, const Session& session, EventOutcome& out);
  // Remembers whether Run is hovered; the grid follows the pointer only
  // while the tab is `active`.
  void pointer_moved(vumo_ui::Point p, bool active);
  // Scrolls the status line or the grid when the wheel is over it; false
  // elsewhere.
  bool wheel(const vumo_ui::Wheel& wheel, bool shift, const Session& session);
  // Escape: closes the Snippets menu; false when it was not open.
  bool close_snippets();
  // Keys while the Snippets menu is open: Up and Down move the highlighted
  // entry, Enter or Space puts its SQL into the editor and closes the menu.
  // False for any other key.
  bool snippets_key(const vumo_ui::KeyPress& key, EventOutcome& out);
  // The toolbar's controls of the last frame, left to right, as (control
  // id, rectangle): Run (Stop while a statement runs), Snippets, Run script,
  // and Commit and Roll back while a transaction is open.
  [[nodiscard]] std::vector<std::pair<std::string, vumo_ui::Rect>> toolbar_items(
      const Session& session) const;
  // Gives an event the tab did not use to the editor; a changed text asks
  // for a commit.
  void forward_to_editor(const vumo_ui::Event& event, EventOutcome& out);

  // The tab panel's Query controls: toolbar, editor and, with a query
  // result, the results table.
  [[nodiscard]] std::vector<vumo_ui::AccessNode> accessibility(const Session& session) const;
  // Actions on Run, Snippets, the editor (a text value replaces its text;
  // default or focus focuses it) and the status line (default: the caret
  // goes to the error). False for anything else.
  bool action(std::string_view control_id, vumo_ui::ActionKind kind,
              const std::optional<std::string>& value, const Session& session, EventOutcome& out);

  // Where the failed statement's error lies in the editor's text: a byte
  // offset, while the editor still holds that statement (the first place
  // that holds it).
  [[nodiscard]] std::optional<std::size_t> error_in_editor(const Session& session) const;

  [[nodiscard]] vumo_ui::CodeEditor& editor() { return editor_; }
  [[nodiscard]] const vumo_ui::CodeEditor& editor() const { return editor_; }
  [[nodiscard]] const GridState& grid() const { return grid_; }
  [[nodiscard]] const PlanView& plan() const { return plan_; }
  // True while the plan stands in place of the results (a plan newer than
  // the result shown; the toggle switches).
  [[nodiscard]] bool showing_plan() const { return show_plan_ && plan_.has_plan(); }
  [[nodiscard]] const StatusLine& status_line() const { return status_line_; }
  [[nodiscard]] GridState& grid() { return grid_; }
  // The line under the grid: how much of the result is loaded (with Fetch
  // more, Fetch all and Stop), an export's progress, and whether a sort
  // covers only the loaded rows. Empty when there is nothing to say.
  [[nodiscard]] static std::string footer_text(const Session& session, const GridState& grid);
  [[nodiscard]] bool snippets_open() const { return snippets_open_; }
  // The entries of the Snippets menu (the application's saved queries), in
  // menu order; the menu shows a hint while there are none.
  void set_snippets(std::vector<Snippet> snippets) { snippets_ = std::move(snippets); }
  [[nodiscard]] const std::vector<Snippet>& snippets() const { return snippets_; }
  // Rectangles of the last layout and draw.
  struct Rects {
    vumo_ui::Rect editor, grid, run, snippets, snippets_menu, script;
    // Commit and Roll back, shown while a transaction is open.
    vumo_ui::Rect commit, rollback;
    vumo_ui::Rect footer, fetch_more, fetch_all, stop_rows;
  };
  // The lines the messages list shows for a script run: "✓ 2. INSERT … · 1
  // rows affected · 0.2 ms", "✕ 3. SELECT … · no such table: t".
  [[nodiscard]] static std::vector<std::string> script_lines(const ScriptRun& script);
  // "0.4 s", "12.0 s", "1:05" for the time a statement has been running.
  [[nodiscard]] static std::string elapsed_text(std::chrono::steady_clock::duration elapsed);
  [[nodiscard]] const Rects& rects() const { return rects_; }

 private:
  void draw_tab_strip(const Canvas& canvas);
  // The toolbar's buttons, left to right, each as wide as its label needs.
  void draw_run(const Canvas& canvas, const Session& session, vumo_ui::Instant now, bool hint);
  void draw_toolbar(const Canvas& canvas, const vumo_ui::Rect& content, const Session& session,
                    vumo_ui::Instant now);
  // Focuses the editor with the caret at the error; false without one.
  bool go_to_error(const Session& session);
  // The editor's span to underline for the failure: the word, quoted name
  // or character at the error (an empty span at the end of the text).
  [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> error_span(
      const Session& session) const;
  void draw_snippets_menu(const Canvas& canvas);
  // "● Transaction open" with Commit and Roll back at the toolbar's right end.
  void draw_transaction(const Canvas& canvas, const vumo_ui::Rect& content, const Session& session);
  void draw_footer(const Canvas& canvas, const Session& session);
  // Draws the script's messages from `top`; returns the y below them.
  double draw_messages(const Canvas& canvas, const vumo_ui::Rect& content, double top,
                       const ScriptRun& script) const;
  // The snippet under `p` in the last drawn menu.
  [[nodiscard]] std::optional<std::size_t> snippet_at(vumo_ui::Point p) const;

  vumo_ui::CodeEditor editor_;
  GridState grid_;
  StatusLine status_line_;
  std::uint64_t adopted_result_ = 0;  // the result generation the grid shows
  std::string elapsed_;               // shown on the Stop button in the last frame
  double text_scale_ = 1.0;           // of the last layout, for the menu's hit-testing
  bool run_hovered_ = false;
  bool snippets_open_ = false;
  std::optional<std::size_t> snippet_cursor_;  // the entry the keyboard is on
  std::vector<Snippet> snippets_;
  Rects rects_;
  std::vector<EditorTabChip> tabs_;
  std::string active_tab_;
  vumo_ui::Rect strip_, new_tab_;
  struct ChipRects {
    vumo_ui::Rect body, close;  // empty for a tab the strip had no room for
  };
  std::vector<ChipRects> chips_;  // one per tab of tabs_
  PlanView plan_;
  bool show_plan_ = false;
  vumo_ui::Rect plan_toggle_;
};

}  // namespace db_client

// views/workspace_region.h
//
// What the regions of the workspace (sidebar, tab bar, Query, Data and
// Structure tabs, confirmation, status bubble) have in common: the context
// they read, the canvas they draw on, the intents their input produces and
// the outcome of one input.
//
// A region reads the Session and never changes it: input that asks for work
// (connect, remove, run, select a relation, …) comes back as intents that the
// application executes. Each region keeps its own view state and the
// rectangles of its last drawn frame, which its hit-testing uses. UI thread
// only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engines/connection_config.h"
#include "engines/value_formats.h"
#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "session/run_plan.h"
#include "session/session.h"
#include "views/host_key_dialog.h"
#include "views/password_dialog.h"
#include "views/workspace_palette.h"

namespace db_client {

enum class WorkspaceTab { Query, Data, Structure };

// Why the window asks before it closes.
enum class CloseReason { OpenTransaction, RunningStatement };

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
// Reload the active connection's catalog (F5).
struct ReloadSchema {};
// Run the editor's selection, or the statement at its caret.
struct RunEditor {};
// The plan of the editor's statement at the caret (or of the selection).
struct ExplainEditor {
  bool analyze = false;
};
// Run every statement of the editor as a script.
struct RunScript {};
// Stop the running statement (and the script it belongs to).
struct StopRunning {};
// End the open transaction from the toolbar.
struct CommitTransaction {};
struct RollbackTransaction {};
// The answer to the question before closing.
struct CloseAnswer {
  enum class Choice { Commit, RollBack, Stop, Stay };
  Choice choice;
};
struct ConfirmPending {};
struct DiscardPending {};
// The selected cells of the grid of `tab` in `format` to the clipboard.
struct CopyCells {
  WorkspaceTab tab;
  TextFormat format;
};
// `text` to the clipboard; `what` names it in the status.
struct CopyText {
  std::string text;
  std::string what;
};
// `bytes` to a file the user picks, suggested as `name`.
struct SaveValue {
  std::string bytes;
  std::string name;
};
// The query result to a file the user picks.
struct ExportResult {
  TextFormat format;
};
// Show the value of the active grid's cursor cell.
struct ViewValue {};
struct FetchMore {};
struct FetchAll {};
// Stops Fetch all, or the export being written.
struct StopRows {};
// Data tab: the page from `offset`, the page size, the server-side sort
// (none: the table's order) and the WHERE condition of the browse.
struct BrowsePage {
  std::uint64_t offset;
};
struct PageSize {
  std::uint64_t rows;
};
struct SortData {
  std::optional<std::string> column;
  bool ascending = true;
};
struct FilterData {
  std::string condition;
};
// A record from the connection dialog: a new one, or (`edit`) the new
// settings of the entry with its id.
struct SaveConnection {
  ConnectionConfig config;
  bool edit = false;
};
// Open the dialog on the entry at `index`: to edit it in place, or on a copy.
struct EditConnection {
  std::size_t index;
};
struct DuplicateConnection {
  std::size_t index;
};
// Try `config` once (Test connection, or a save's first connect) and hand
// the answer to the dialog. An `edit` record with an empty password uses
// the one held for its id.
struct ProbeConnection {
  ConnectionConfig config;
  bool edit = false;
};
// Ask the desktop's file chooser for the connection dialog's SQLite file.
struct BrowseFile {};
// The answer of the password prompt.
struct SubmitPassword {
  PasswordAnswer answer;
};
// The user trusts the SSH host key shown: connect, adding it to known_hosts.
struct TrustHostKey {
  HostKeyAnswer answer;
};
// Editor tabs: show the tab, add one, close one.
struct SelectEditorTab {
  std::string id;
};
struct NewEditorTab {};
struct CloseEditorTab {
  std::string id;
};
}  // namespace intent

using WorkspaceIntent = std::variant<
    intent::OpenDialog, intent::Connect, intent::Remove, intent::SelectRelation, intent::TabChanged,
    intent::RunEditor, intent::RunScript, intent::StopRunning, intent::ExplainEditor,
    intent::CommitTransaction, intent::RollbackTransaction, intent::CloseAnswer,
    intent::ConfirmPending, intent::DiscardPending, intent::CopyCells, intent::CopyText,
    intent::SaveValue, intent::ViewValue, intent::ExportResult, intent::FetchMore, intent::FetchAll,
    intent::StopRows, intent::BrowsePage, intent::PageSize, intent::SortData, intent::FilterData,
    intent::SaveConnection, intent::EditConnection, intent::DuplicateConnection,
    intent::ProbeConnection, intent::SubmitPassword, intent::TrustHostKey, intent::BrowseFile,
    intent::ReloadSchema, intent::SelectEditorTab, intent::NewEditorTab, intent::CloseEditorTab>;

// What the views read besides their own state.
struct WorkspaceContext {
  const Session& session;
  // The run waiting for the destructive-statement confirmation.
  const std::optional<RunPlan>& pending;
  // The question asked before the window closes, while it is shown.
  std::optional<CloseReason> closing = std::nullopt;
};

// What one event or accessibility action did: whether it was used, whether
// the host should commit the shared document, and the work it asks for.
struct EventOutcome {
  bool consumed = false;
  bool commit = false;
  std::vector<WorkspaceIntent> intents;

  // Marks the input used and asking for a commit; returns this outcome.
  EventOutcome& handled() {
    consumed = true;
    commit = true;
    return *this;
  }
  // Marks the input used, asks for a commit and adds `intent` (one of the
  // intent:: types).
  template <class Intent>
  EventOutcome& handled(Intent intent) {
    intents.emplace_back(std::in_place_type<Intent>, std::move(intent));
    return handled();
  }
};

// Everything a region draws with in one frame.
struct Canvas {
  vumo_ui::Scene& scene;
  vumo_ui::TextRenderer& renderer;
  const vumo_ui::Theme& theme;
  WorkspacePalette palette;  // derived from theme.colors for this frame
  vumo_ui::Point pointer;    // the last pointer position, for hover fills

  [[nodiscard]] const vumo_ui::Colors& colors() const { return theme.colors; }
  // A length that holds text: `v` as laid out at text scale 1, grown with
  // the theme's text scale so larger text keeps its room.
  [[nodiscard]] double em(double v) const { return v * theme.text_scale; }
  // Dims the window and draws an empty box of at most `width` × `height`
  // in its middle (the prompts' frame); returns the box.
  vumo_ui::Rect modal_box(const vumo_ui::Rect& window, double width, double height) const {
    scene.fill_rect(window, vumo_ui::BLACK.with_alpha_f(155.0 / 255.0));
    const double w = std::min(window.width(), width);
    const double left = window.x0 + (window.width() - w) / 2;
    const double top = window.y0 + (window.height() - height) / 2;
    const vumo_ui::Rect box{left, top, left + w, top + height};
    scene.fill_rounded_rect(box, vumo_ui::corner_radius(box, 10), colors().surface);
    scene.stroke_rounded_rect(box, vumo_ui::corner_radius(box, 10), colors().border, 1);
    return box;
  }
};

}  // namespace db_client

// document/commands.h
//
// The workspace's commands as the command palette and automation see them:
// each is a resource "command:{name}" of type "database.command" with one
// verb, built afresh whenever it is resolved, so that its availability (a
// connection open, a result to export, a statement running) is that of the
// moment. Commands are found by name through the "Database" search entries
// (command_entries) and the palette opened without a query lists the ones
// that apply now (available_commands).
//
// Commands that only this window can carry out (open the connection dialog,
// stop the running statement, reload the schema, switch the theme, …) travel
// as operations of kind "db_client.command" whose payload is a JSON object
// {"command": name, …fields}. Commands that already have a payload of their
// own (save the editor's query, export, transactions) send it unchanged.
// UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engines/result.h"
#include "host/actions/action_resource.h"
#include "host/search/search_catalog.h"
#include "session/session.h"

namespace db_client {

inline constexpr std::string_view COMMAND_KIND = "db_client.command";
inline constexpr std::string_view TYPE_COMMAND = "database.command";
inline constexpr std::string_view COMMAND_PREFIX = "command:";

// ---- Operations of kind "db_client.command" ----------------------------------

namespace command {
struct NewConnection {
  friend bool operator==(const NewConnection&, const NewConnection&) = default;
};
struct StopStatement {
  friend bool operator==(const StopStatement&, const StopStatement&) = default;
};
struct ReloadSchema {
  std::string connection_id;
  friend bool operator==(const ReloadSchema&, const ReloadSchema&) = default;
};
struct SwitchTheme {
  friend bool operator==(const SwitchTheme&, const SwitchTheme&) = default;
};
// Opens the table's rows on the Data tab with `column` scrolled into view.
struct ShowColumn {
  std::string connection_id;
  std::string schema;
  std::string table;
  std::string column;
  friend bool operator==(const ShowColumn&, const ShowColumn&) = default;
};
// Editor commands, carried out on the SQL editor of the Query tab.
struct EditorCommand {
  enum class Kind {
    Run,
    Find,
    Replace,
    ToggleComment,
    DuplicateLine,
    Explain,
    ExplainAnalyze,
    NewTab
  };
  Kind kind = Kind::Run;
  friend bool operator==(const EditorCommand&, const EditorCommand&) = default;
};
}  // namespace command

using DbCommand =
    std::variant<command::NewConnection, command::StopStatement, command::ReloadSchema,
                 command::SwitchTheme, command::ShowColumn, command::EditorCommand>;

[[nodiscard]] vumo_actions::EncodedAction encode_command(const DbCommand& command);
// Strict: one JSON object with a known "command" and exactly the string
// fields that command needs (unknown members are refused too).
[[nodiscard]] Result<DbCommand> decode_command(std::string_view payload);

// ---- The palette's commands --------------------------------------------------

// What the commands' availability depends on besides the Session.
struct CommandContext {
  const Session& session;
  const std::string& editor_sql;  // the SQL editor's text
  std::string editor_tab = {};    // the editor tab shown
  std::string editor_tab_name = {};
};

// Every command resource, in the order the empty palette lists them.
[[nodiscard]] std::vector<vumo_actions::Resource> command_resources(const CommandContext& context);
// The command resource with `id` ("command:…"), built afresh; none for an
// unknown id.
[[nodiscard]] std::optional<vumo_actions::Resource> resolve_command(std::string_view id,
                                                                    const CommandContext& context);
// One search entry per command (title, the shortcut as subtitle, the title
// and further words as search text); the same whatever the state.
[[nodiscard]] std::vector<vumo_ui::SearchEntry> command_entries();
// The search results of the commands whose verb is available now.
[[nodiscard]] std::vector<vumo_ui::SearchResult> available_commands(const CommandContext& context);

}  // namespace db_client

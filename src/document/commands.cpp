// document/commands.cpp — the command table, the command payloads and the
// palette's entries.
#include "document/commands.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "document/actions.h"
#include "document/resources.h"
#include "engines/value.h"

namespace db_client {

using vumo_actions::ActionSpec;
using vumo_actions::EffectClass;
using vumo_actions::EncodedAction;
using vumo_actions::Resource;
using vumo_actions::Verb;

// ---- Payloads ------------------------------------------------------------------

namespace {

// Pairs an editor command kind with the name written in its payload.
struct EditorCommandName {
  command::EditorCommand::Kind kind;
  std::string_view name;
};
// The payload names use underscores, unlike the hyphenated palette names in EDITOR_ENTRIES. NewTab
// appears only here, so it can be encoded and decoded but has no palette entry.
constexpr EditorCommandName EDITOR_COMMANDS[] = {
    {command::EditorCommand::Kind::Run, "run_statement"},
    {command::EditorCommand::Kind::Find, "find"},
    {command::EditorCommand::Kind::Replace, "replace"},
    {command::EditorCommand::Kind::ToggleComment, "toggle_comment"},
    {command::EditorCommand::Kind::DuplicateLine, "duplicate_line"},
    {command::EditorCommand::Kind::Explain, "explain"},
    {command::EditorCommand::Kind::ExplainAnalyze, "explain_analyze"},
    {command::EditorCommand::Kind::NewTab, "new_editor_tab"},
};

// Their order fixes the order of the ShowColumn constructor arguments in decode_command.
constexpr std::string_view SHOW_COLUMN_FIELDS[] = {"connection_id", "schema", "table", "column"};

}  // namespace

// ordered_json keeps insertion order, so "command" is always the first key. Every text field
// passes through lossy_utf8 first, because nlohmann's dump throws on invalid UTF-8 by default.
EncodedAction encode_command(const DbCommand& command) {
  nlohmann::ordered_json out;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, command::NewConnection>) {
          out["command"] = "new_connection";
        } else if constexpr (std::is_same_v<T, command::StopStatement>) {
          out["command"] = "stop_statement";
        } else if constexpr (std::is_same_v<T, command::ReloadSchema>) {
          out["command"] = "reload_schema";
          out["connection_id"] = base::lossy_utf8(c.connection_id);
        } else if constexpr (std::is_same_v<T, command::SwitchTheme>) {
          out["command"] = "switch_theme";
        } else if constexpr (std::is_same_v<T, command::ShowColumn>) {
          out["command"] = "show_column";
          out["connection_id"] = base::lossy_utf8(c.connection_id);
          out["schema"] = base::lossy_utf8(c.schema);
          out["table"] = base::lossy_utf8(c.table);
          out["column"] = base::lossy_utf8(c.column);
        } else {
          static_assert(std::is_same_v<T, command::EditorCommand>);
          for (const auto& [kind, name] : EDITOR_COMMANDS) {
            if (kind == c.kind) out["command"] = name;
          }
        }
      },
      command);
  // Texts are valid UTF-8 here (the engines decode names with the one
  // replacement policy, and so does the writer above).
  return {std::string(COMMAND_KIND), out.dump()};
}

// Parsing with exceptions off gives a discarded value on bad JSON, which is turned into an error
// here. The payload must then be an object whose "command" member is a string.
Result<DbCommand> decode_command(std::string_view payload) {
  nlohmann::json root = nlohmann::json::parse(payload, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return fail("a command is one JSON object");
  const auto name_it = root.find("command");
  if (name_it == root.end() || !name_it->is_string()) return fail("missing field `command`");
  const std::string name = name_it->get<std::string>();

  // Exactly these string fields besides "command".
  const auto fields =
      [&](std::initializer_list<std::string_view> wanted) -> Result<std::vector<std::string>> {
    if (root.size() != wanted.size() + 1) {
      for (const auto& [key, value] : root.items()) {
        if (key == "command") continue;
        bool known = false;
        for (std::string_view w : wanted) known = known || w == key;
        if (!known) return fail("unknown field `" + key + "` for command " + name);
      }
    }
    std::vector<std::string> values;
    for (std::string_view w : wanted) {
      const auto it = root.find(std::string(w));
      if (it == root.end()) return fail("missing field `" + std::string(w) + "`");
      if (!it->is_string()) return fail("field `" + std::string(w) + "` must be a string");
      values.push_back(it->get<std::string>());
    }
    return values;
  };

  // Commands with fields are matched first; each of them requires exactly its own string fields.
  if (name == "reload_schema") {
    auto f = fields({"connection_id"});
    if (!f) return fail(f.error());
    return command::ReloadSchema{(*f)[0]};
  }
  if (name == "show_column") {
    auto f = fields({SHOW_COLUMN_FIELDS[0], SHOW_COLUMN_FIELDS[1], SHOW_COLUMN_FIELDS[2],
                     SHOW_COLUMN_FIELDS[3]});
    if (!f) return fail(f.error());
    return command::ShowColumn{(*f)[0], (*f)[1], (*f)[2], (*f)[3]};
  }
  // Every other command may carry no key besides "command". An unknown name that also has extra
  // keys therefore reports the unknown field before the unknown command.
  if (auto f = fields({}); !f) return fail(f.error());
  if (name == "new_connection") return command::NewConnection{};
  if (name == "stop_statement") return command::StopStatement{};
  if (name == "switch_theme") return command::SwitchTheme{};
  // Matches only the underscore payload names, so a hyphenated palette name is rejected as an
  // unknown command.
  for (const auto& [kind, editor_name] : EDITOR_COMMANDS) {
    if (editor_name == name) return command::EditorCommand{kind};
  }
  return fail("unknown command `" + name + "`");
}

// ---- The command table -----------------------------------------------------------

namespace {

// One palette entry; all four texts are static and have static lifetime.
struct CommandInfo {
  std::string_view name;      // the resource id is "command:" + name
  std::string_view title;     // also the verb's label
  std::string_view shortcut;  // the subtitle; may be empty
  std::string_view words;     // further search words
};

// In the order the empty palette lists them.
constexpr CommandInfo COMMANDS[] = {
    {"run-statement", "Run statement", "Ctrl+Enter", "execute query sql go"},
    {"save-query", "Save current query", "", "store remember snippet name editor sql"},
    {"export-csv", "Export results as CSV", "", "save file comma separated values download"},
    {"export-json", "Export results as JSON", "", "save file objects array download"},
    {"export-sql", "Export results as SQL INSERT statements", "", "save file dump download"},
    {"fetch-more", "Fetch more rows", "", "load next page results limit"},
    {"fetch-all", "Fetch all rows", "", "load every remaining results limit"},
    {"begin", "Begin transaction", "", "start transaction"},
    {"commit", "Commit transaction", "", "save transaction end"},
    {"rollback", "Roll back transaction", "", "rollback undo abort discard"},
    {"stop", "Stop the running statement", "", "cancel abort kill interrupt query"},
    {"new-connection", "New connection", "Ctrl+N", "add database server connect"},
    {"reload-schema", "Reload schema", "", "refresh catalog tables views columns"},
    {"switch-theme", "Switch theme", "", "dark light mode colour color appearance"},
    {"find", "Find in the editor", "Ctrl+F", "search text next F3"},
    {"replace", "Replace in the editor", "Ctrl+H", "find substitute text"},
    {"toggle-comment", "Toggle line comment", "Ctrl+/", "comment uncomment lines editor"},
    {"duplicate-line", "Duplicate line", "Ctrl+D", "copy lines editor"},
    {"explain", "Explain statement", "Ctrl+E", "plan query cost rows"},
    {"explain-analyze", "Explain analyze statement (runs it)", "", "plan actual timings execute"},
};

// Maps the hyphenated palette names to editor command kinds; a palette name missing from this
// table is not treated as an editor command.
struct EditorCommandEntry {
  std::string_view name;
  command::EditorCommand::Kind kind;
};
constexpr EditorCommandEntry EDITOR_ENTRIES[] = {
    {"run-statement", command::EditorCommand::Kind::Run},
    {"find", command::EditorCommand::Kind::Find},
    {"replace", command::EditorCommand::Kind::Replace},
    {"toggle-comment", command::EditorCommand::Kind::ToggleComment},
    {"duplicate-line", command::EditorCommand::Kind::DuplicateLine},
    {"explain", command::EditorCommand::Kind::Explain},
    {"explain-analyze", command::EditorCommand::Kind::ExplainAnalyze},
};

// A linear search, which is enough for seven entries; it returns none for every non-editor name.
std::optional<command::EditorCommand::Kind> editor_command(std::string_view name) {
  for (const EditorCommandEntry& entry : EDITOR_ENTRIES) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

// Sets destructive explicitly, so the default of false always overrides whatever ActionSpec starts
// with.
ActionSpec action_flags(EffectClass effect, bool destructive = false) {
  ActionSpec flags;
  flags.effect_class(effect);
  flags.destructive(destructive);
  return flags;
}

// A verb named "run" that is labelled with the command title and carries the command payload,
// fixed when the verb is built.
Verb command_verb(const CommandInfo& info, const DbCommand& command, EffectClass effect) {
  return Verb::fixed("run", std::string(info.title), encode_command(command), action_flags(effect));
}

// The one verb of the command, with its availability now.
Verb build_verb(const CommandInfo& info, const CommandContext& context) {
  const Session& session = context.session;
  const ConnectionConfig* active = session.active();
  // With no active connection the id is empty. Operations are still encoded with it, and the
  // not_connected check below is what blocks the ones that need a connection.
  const std::string cid = active != nullptr ? active->id.to_string() : std::string();
  const bool open = connection_open(session);
  const std::string_view name = info.name;
  const std::string title(info.title);

  Verb verb;
  if (const auto kind = editor_command(name)) {
    verb = command_verb(info, command::EditorCommand{*kind}, EffectClass::Reveals);
    // Covers run-statement, explain and explain-analyze, the commands that act on the editor's
    // text.
    const bool needs_text = name == "run-statement" || name.starts_with("explain");
    if (needs_text && trim_unicode(context.editor_sql).empty()) {
      verb.flags.unavailable("empty_editor", "Write a statement in the editor first");
    }
    // ANALYZE runs the statement: asked like any statement that may change data.
    if (name == "explain-analyze") verb.flags.destructive();
  } else if (name == "save-query") {
    // The lambda copies the editor SQL as it stands now, and it draws a new random query id each
    // time it encodes a name.
    verb = Verb::with_text(
        "run", title, std::string(ACTION_KIND), {"Query name", "Saved query"},
        [sql = context.editor_sql](std::string_view value) {
          return encode_action(SaveQuery{Uuid::random().to_string(), std::string(value), sql});
        });
    if (trim_unicode(context.editor_sql).empty()) {
      verb.flags.unavailable("empty_editor", "Write a statement in the editor first");
    }
  } else if (name == "export-csv") {
    const auto& result = session.query_result();
    // The current result generation is embedded in the payload, so the operation refers to the
    // result that was shown when the verb was built.
    verb = Verb::fixed("run", title, encode_operation(ExportCsv{cid, session.result_generation()}),
                       action_flags(EffectClass::Changes));
    if (!open || !result || !result->has_result_set) {
      verb.flags.unavailable("no_result", "Run a query that returns rows first");
    }
  } else if (name == "export-json" || name == "export-sql") {
    const auto& result = session.query_result();
    // The same availability rule as CSV export; only the format string in the ExportResult payload
    // differs.
    verb = Verb::fixed("run", title,
                       encode_operation(ExportResult{cid, session.result_generation(),
                                                     name == "export-json" ? "json" : "sql"}),
                       action_flags(EffectClass::Changes));
    if (!open || !result || !result->has_result_set) {
      verb.flags.unavailable("no_result", "Run a query that returns rows first");
    }
  } else if (name == "fetch-more" || name == "fetch-all") {
    const std::uint64_t generation = session.result_generation();
    verb = name == "fetch-more"
               ? Verb::fixed("run", title, encode_operation(FetchMore{cid, generation}),
                             action_flags(EffectClass::Changes))
               : Verb::fixed("run", title, encode_operation(FetchAll{cid, generation}),
                             action_flags(EffectClass::Changes));
    // Both fetch variants are available only while the result reports that more rows remain.
    if (!open || session.rows_state() != RowsState::More) {
      verb.flags.unavailable("no_more_rows", "The result has no more rows to fetch");
    }
  } else if (name == "begin" || name == "commit" || name == "rollback") {
    // COMMIT and ROLLBACK are marked destructive, so they are asked about like statements that
    // change data; BEGIN is not.
    const char* sql = name == "begin" ? "BEGIN" : name == "commit" ? "COMMIT" : "ROLLBACK";
    verb = Verb::fixed("run", title, encode_operation(RunQuery{cid, sql}),
                       action_flags(EffectClass::Changes, name != "begin"));
  } else if (name == "stop") {
    verb = command_verb(info, command::StopStatement{}, EffectClass::Reveals);
    if (!session.running()) verb.flags.unavailable("not_running", "No statement is running");
  } else if (name == "new-connection") {
    verb = command_verb(info, command::NewConnection{}, EffectClass::Reveals);
  } else if (name == "reload-schema") {
    verb = command_verb(info, command::ReloadSchema{cid}, EffectClass::Changes);
  } else {
    verb = command_verb(info, command::SwitchTheme{}, EffectClass::Reveals);
  }
  // reload-schema is included because it sends the current connection id, which is empty with no
  // active connection.
  const bool needs_connection = name == "run-statement" || name == "begin" || name == "commit" ||
                                name == "rollback" || name == "reload-schema" ||
                                name.starts_with("explain");
  // An earlier reason is kept. For example, run-statement with an empty editor and no connection
  // reports empty_editor, not not_connected.
  if (needs_connection && !open && !verb.flags.unavailability()) {
    verb.flags.unavailable("not_connected", "Open a saved connection first");
  }
  return verb;
}

// Each command resource carries exactly one verb; its id is the command prefix followed by the
// palette name.
Resource build_command(const CommandInfo& info, const CommandContext& context) {
  Resource r;
  r.id = std::string(COMMAND_PREFIX) + std::string(info.name);
  r.type = std::string(TYPE_COMMAND);
  r.title = std::string(info.title);
  r.verbs.push_back(build_verb(info, context));
  return r;
}

vumo_ui::SearchResult command_result(const CommandInfo& info) {
  vumo_ui::SearchResult result;
  result.source = "Command";
  result.title = std::string(info.title);
  result.subtitle = std::string(info.shortcut);
  // The search result targets the command's resource and its "run" verb, so choosing the result
  // runs the command.
  result.target =
      vumo_actions::search_target({std::string(COMMAND_PREFIX) + std::string(info.name), "run"});
  return result;
}

}  // namespace

// Builds every command, with its current availability, in palette order.
std::vector<Resource> command_resources(const CommandContext& context) {
  std::vector<Resource> out;
  for (const CommandInfo& info : COMMANDS) out.push_back(build_command(info, context));
  return out;
}

// Ids without the command prefix, and unknown names after it, both give none.
std::optional<Resource> resolve_command(std::string_view id, const CommandContext& context) {
  if (!id.starts_with(COMMAND_PREFIX)) return std::nullopt;
  id.remove_prefix(COMMAND_PREFIX.size());
  for (const CommandInfo& info : COMMANDS) {
    if (info.name == id) return build_command(info, context);
  }
  return std::nullopt;
}

std::vector<vumo_ui::SearchEntry> command_entries() {
  std::vector<vumo_ui::SearchEntry> out;
  for (const CommandInfo& info : COMMANDS) {
    // The searchable text is the title plus the extra words; the shortcut is shown only as the
    // subtitle and is not searched.
    out.push_back({std::string(COMMAND_PREFIX) + std::string(info.name),
                   std::string(info.title) + " " + std::string(info.words), command_result(info)});
  }
  return out;
}

std::vector<vumo_ui::SearchResult> available_commands(const CommandContext& context) {
  std::vector<vumo_ui::SearchResult> out;
  for (const CommandInfo& info : COMMANDS) {
    // Builds each verb only to read its availability, then discards it; the list keeps palette
    // order.
    if (!build_verb(info, context).flags.unavailability()) out.push_back(command_result(info));
  }
  return out;
}

}  // namespace db_client

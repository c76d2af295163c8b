// document/resources.cpp — resources, their ids, titles, verbs and flags.
#include "document/resources.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "document/actions.h"
#include "document/catalog_objects.h"
#include "document/commands.h"

namespace db_client {

using vumo_actions::ActionSpec;
using vumo_actions::EffectClass;
using vumo_actions::Execution;
using vumo_actions::Resource;
using vumo_actions::TextArgument;
using vumo_actions::Verb;

namespace {

// Flags are built in named locals and returned by value: copying the
// reference a chained setter returns from a temporary trips g++ 12's
// uninitialised-use analysis in optimised sanitizer builds.
ActionSpec op_flags(EffectClass effect = EffectClass::Changes, bool destructive = false) {
  // Defaults to a non-destructive Changes operation, the flags most verbs here use; callers pass
  // EffectClass::Reveals for verbs that only show, focus or copy something.
  ActionSpec flags;
  flags.effect_class(effect);
  flags.destructive(destructive);
  return flags;
}

// Shorthand for Changes plus destructive, used by the verbs that run SQL or end a transaction:
// commit, rollback, saved and historical queries, and the workspace query.
ActionSpec destructive_op() {
  return op_flags(EffectClass::Changes, true);
}

// Calls the no-argument destructive setter and leaves the effect class at ActionSpec's default.
// Only the action verbs that remove a saved connection or a saved query use it.
ActionSpec destructive_action() {
  ActionSpec flags;
  flags.destructive();
  return flags;
}

// Operation verbs carry a payload written by encode_operation, and act_verb below uses
// encode_action instead. Flags are required here, while act_verb falls back to an empty
// ActionSpec.
Verb op_verb(std::string id, std::string label, const DbClientOperation& op, ActionSpec flags) {
  return Verb::fixed(std::move(id), std::move(label), encode_operation(op), std::move(flags));
}

Verb act_verb(std::string id, std::string label, const DbAction& action, ActionSpec flags = {}) {
  return Verb::fixed(std::move(id), std::move(label), encode_action(action), std::move(flags));
}

// Fills only id, type and title, and callers append verbs afterwards; type is copied out of the
// string_view so the resource owns its text.
Resource resource(std::string id, std::string_view type, std::string title) {
  Resource r;
  r.id = std::move(id);
  r.type = std::string(type);
  r.title = std::move(title);
  return r;
}

}  // namespace

// "%" is escaped as well as "/", so a literal "%2F" in a part becomes "%252F" and can't be read as
// an escaped slash. Example: {"relation", "c1", "a/b", "c"} gives "relation/c1/a%2Fb/c". An empty
// list gives an empty string, and an empty part still adds its separator, so {"x", ""} gives "x/".
std::string resource_id(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (auto p : parts) {
    if (!first) out.push_back('/');
    for (char c : p) {
      if (c == '%') {
        out += "%25";
      } else if (c == '/') {
        out += "%2F";
      } else {
        out.push_back(c);
      }
    }
    first = false;
  }
  return out;
}

// The id embeds the connection id, so equal schema names on two connections stay distinct. The
// views are copied into strings first because FocusCatalog is built from std::string values and
// the title needs one too.
Resource schema_resource(std::string_view cid, std::string_view schema) {
  const std::string cid_text(cid);
  const std::string schema_text(schema);
  Resource s = resource(resource_id({"schema", cid, schema}), TYPE_SCHEMA, schema_text);
  s.verbs.push_back(op_verb("focus", "Show schema", FocusCatalog{cid_text, schema_text},
                            op_flags(EffectClass::Reveals)));
  return s;
}

namespace {

// Shared by relation and column resources, so a column's browse verb opens its whole relation, not
// just that column.
Verb browse_verb(std::string_view cid, std::string_view schema, std::string_view relation) {
  return op_verb("browse", "Browse rows",
                 BrowseTable{std::string(cid), std::string(schema), std::string(relation)},
                 op_flags());
}

}  // namespace

// Tables and views share the "relation" id prefix; is_view only chooses the resource type.
Resource relation_resource(std::string_view cid, std::string_view schema, std::string_view relation,
                           bool is_view) {
  Resource r = resource(resource_id({"relation", cid, schema, relation}),
                        is_view ? TYPE_VIEW : TYPE_TABLE, std::string(relation));
  r.verbs.push_back(browse_verb(cid, schema, relation));
  return r;
}

// Besides browsing its relation, a column gets a "show" verb whose payload is written by
// encode_command rather than as an operation or an action.
Resource column_resource(std::string_view cid, std::string_view schema, std::string_view relation,
                         std::string_view column) {
  Resource c = resource(resource_id({"column", cid, schema, relation, column}), TYPE_COLUMN,
                        std::string(column));
  c.verbs.push_back(browse_verb(cid, schema, relation));
  c.verbs.push_back(
      Verb::fixed("show", "Show column in the table's data",
                  encode_command(command::ShowColumn{std::string(cid), std::string(schema),
                                                     std::string(relation), std::string(column)}),
                  op_flags()));
  return c;
}

// Copies each resource into whole_ keyed by id; when ids repeat, emplace keeps the first and
// ignores the later ones.
ResourceMap::ResourceMap(const std::vector<Resource>& whole,
                         std::shared_ptr<const CatalogObjects> objects)
    : objects_(std::move(objects)) {
  for (const Resource& r : whole) whole_.emplace(r.id, r);
}

// Looks in the whole resources first. For any other id it asks CatalogObjects for a position and
// has it make the resource from that position. A default-constructed map, with no objects and an
// empty whole_, finds nothing.
std::optional<Resource> ResourceMap::find(std::string_view id) const {
  if (auto it = whole_.find(id); it != whole_.end()) return it->second;
  if (!objects_) return std::nullopt;
  const auto position = objects_->find(id);
  if (!position) return std::nullopt;
  return objects_->resource(*position);
}

// Uses the same lookup order as find but stops at the position, so no resource is made.
bool ResourceMap::contains(std::string_view id) const {
  return whole_.contains(id) || (objects_ && objects_->find(id));
}

// Skips leading lines that trim to nothing; when every line is blank, both rest and line end empty
// and the title is an empty string.
std::string history_title(const HistoryEntry& entry) {
  constexpr std::size_t MAX_CHARS = 80;
  std::string_view rest = entry.sql;
  std::string_view line;
  while (!rest.empty() && line.empty()) {
    const std::size_t end = rest.find('\n');
    line = trim_unicode(rest.substr(0, end));
    // Without a newline, end is npos, so substr(0, npos) takes everything left and rest becomes
    // empty, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Skipping UTF-8 continuation bytes (10xxxxxx) makes chars count code points. When the lead
    // byte of the 81st code point is reached, chars equals 80 and the line is cut just before it.
    // So 100 ASCII characters give the first 80 plus "…", and exactly 80 come back unchanged.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (chars++ == MAX_CHARS) return std::string(line.substr(0, i)) + "\u2026";
  }
  return std::string(line);
}

std::string history_subtitle(const HistoryEntry& entry, const Session& session) {
  std::string outcome = entry.summary;
  // A failed entry whose summary is exactly "Cancelled" is reported as cancelled rather than
  // failed. The time is printed with one decimal, so 1234.56 ms reads "1234.6".
  if (entry.failed) {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", entry.elapsed_ms);
    outcome = entry.summary == "Cancelled"
                  ? "Cancelled after " + std::string(ms) + " ms"
                  : "Failed after " + std::string(ms) + " ms: " + entry.summary;
  }
  std::string out = outcome;
  // Linear search of the connection list; the first connection with a matching id supplies the
  // name.
  for (const ConnectionConfig& conn : session.connections()) {
    if (conn.id == entry.connection_id) {
      out += " \u00b7 " + conn.name;
      break;
    }
  }
  const std::time_t t = std::chrono::system_clock::to_time_t(entry.started_at);
  std::tm local{};
  // If localtime_r fails, the time part is left out and the text ends after the outcome or the
  // connection name.
  if (localtime_r(&t, &local) != nullptr) {
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    out += " \u00b7 " + std::string(clock);
  }
  return out;
}

std::string database_label(const ConnectionConfig& connection) {
  return connection.database.empty() ? "Connected database" : connection.database;
}

// The null check comes first; build_resources dereferences session.active() only after this
// returns true.
bool connection_open(const Session& session) {
  return session.active() != nullptr && session.connected();
}

std::vector<Resource> build_resources(const Session& session,
                                      const std::vector<SavedQuery>& saved_queries,
                                      bool demo_workspace, CatalogObjectsIn objects) {
  std::vector<Resource> out;
  // Every saved connection is published even when nothing is connected. Sample connections get
  // only connect, plus remove and rename outside the demo workspace.
  for (const ConnectionConfig& conn : session.connections()) {
    const std::string cid = conn.id.to_string();
    Resource r = resource("connection:" + cid, TYPE_CONNECTION, conn.name);
    r.verbs.push_back(op_verb("connect", "Connect", Connect{cid}, op_flags()));
    if (!conn.is_sample) {
      r.verbs.push_back(
          op_verb("edit", "Edit connection", EditConnection{cid}, op_flags(EffectClass::Reveals)));
      r.verbs.push_back(op_verb("duplicate", "Duplicate connection", DuplicateConnection{cid},
                                op_flags(EffectClass::Reveals)));
      // SQLite connections get no forget_password verb.
      if (conn.engine != EngineKind::SQLite) {
        r.verbs.push_back(op_verb("forget_password", "Forget password", ForgetPassword{cid},
                                  op_flags(EffectClass::Changes, true)));
      }
    }
    // In the demo workspace, connections can be neither removed nor renamed.
    if (!demo_workspace) {
      r.verbs.push_back(act_verb("remove", "Remove saved connection", RemoveConnection{cid},
                                 destructive_action()));
      // Rename takes the new name as text, prefilled with the current name; the lambda captures
      // cid by value so it outlives this loop.
      r.verbs.push_back(Verb::with_text(
          "rename", "Rename", std::string(ACTION_KIND), TextArgument{"Connection name", conn.name},
          [cid](std::string_view value) {
            return encode_action(RenameConnection{cid, std::string(value)});
          }));
    }
    out.push_back(std::move(r));
  }

  // Everything from here through the history needs an open connection; the saved queries after
  // this block are published regardless.
  if (connection_open(session)) {
    const ConnectionConfig& active = *session.active();
    const std::string cid = active.id.to_string();
    const std::string label = database_label(active);
    // The database id embeds the label, so an unnamed database gets an id such as
    // "database/<cid>/Connected database".
    Resource db = resource(resource_id({"database", cid, label}), TYPE_DATABASE, label);
    db.verbs.push_back(op_verb("focus", "Show database", FocusCatalog{cid, std::nullopt},
                               op_flags(EffectClass::Reveals)));
    out.push_back(std::move(db));

    if (objects == CatalogObjectsIn::Included) {
      for (const CatalogSchema& schema : session.catalog().schemas) {
        out.push_back(schema_resource(cid, schema.name));
        for (const Relation& rel : schema.relations) {
          out.push_back(relation_resource(cid, schema.name, rel.name, rel.is_view));
          for (const ColumnInfo& column : rel.structure.columns) {
            out.push_back(column_resource(cid, schema.name, rel.name, column.name));
          }
        }
      }
    }

    // The result id includes the result generation, so each new result generation is published
    // under a new id.
    if (const auto& result = session.query_result()) {
      const std::string gen = std::to_string(session.result_generation());
      Resource q = resource(resource_id({"query-result", cid, gen}), TYPE_QUERY_RESULT,
                            result_summary(*result));
      q.verbs.push_back(op_verb("show", "Show query result",
                                ShowResult{cid, session.result_generation()},
                                op_flags(EffectClass::Reveals)));
      // The export, copy and fetch verbs appear only when the result has a result set.
      if (result->has_result_set) {
        const Generation generation = session.result_generation();
        q.verbs.push_back(
            op_verb("export_csv", "Export CSV", ExportCsv{cid, generation}, op_flags()));
        q.verbs.push_back(op_verb("export_json", "Export JSON",
                                  ExportResult{cid, generation, "json"}, op_flags()));
        q.verbs.push_back(op_verb("export_sql", "Export SQL INSERT statements",
                                  ExportResult{cid, generation, "sql"}, op_flags()));
        const struct {
          const char* id;
          const char* label;
          const char* format;
        } copies[] = {
            {"copy", "Copy selected cells", "tsv"},
            {"copy_csv", "Copy as CSV", "csv"},
            {"copy_json", "Copy as JSON", "json"},
            {"copy_sql", "Copy as SQL INSERT statements", "sql"},
            {"copy_markdown", "Copy as Markdown", "md"},
        };
        for (const auto& c : copies) {
          q.verbs.push_back(op_verb(c.id, c.label, CopyResult{cid, generation, c.format},
                                    op_flags(EffectClass::Reveals)));
        }
        // Both fetch verbs share these flags; RowsState::More is the one listed case that leaves
        // them available.
        ActionSpec fetch_flags = op_flags();
        switch (session.rows_state()) {
          case RowsState::More:
            break;
          case RowsState::Fetching:
            fetch_flags.unavailable("fetching", "Rows are being fetched");
            break;
          case RowsState::Capped:
            fetch_flags.unavailable("memory_cap", "The result reached the memory cap");
            break;
          case RowsState::Closed:
            fetch_flags.unavailable("result_closed",
                                    "The rest of this result is no longer available");
            break;
          case RowsState::Complete:
            fetch_flags.unavailable("all_rows_loaded", "Every row of this result is loaded");
            break;
        }
        q.verbs.push_back(
            op_verb("fetch_more", "Fetch more rows", FetchMore{cid, generation}, fetch_flags));
        q.verbs.push_back(
            op_verb("fetch_all", "Fetch all rows", FetchAll{cid, generation}, fetch_flags));
      }
      out.push_back(std::move(q));
    }

    // While a transaction is open, ending it comes first.
    Resource tx = resource(resource_id({"transaction", cid}), TYPE_TRANSACTION, "Transaction");
    // All three verbs are built up front and then moved into one of two orders, so each is listed
    // in either state. Commit and rollback run as plain SQL through RunQuery.
    Verb begin = op_verb("begin", "Begin transaction", RunQuery{cid, "BEGIN"}, op_flags());
    Verb commit =
        op_verb("commit", "Commit transaction", RunQuery{cid, "COMMIT"}, destructive_op());
    Verb rollback =
        op_verb("rollback", "Roll back transaction", RunQuery{cid, "ROLLBACK"}, destructive_op());
    if (session.in_transaction()) {
      tx.verbs = {std::move(commit), std::move(rollback), std::move(begin)};
    } else {
      tx.verbs = {std::move(begin), std::move(commit), std::move(rollback)};
    }
    out.push_back(std::move(tx));

    // The history container has no verbs; its entries follow it as separate resources.
    out.push_back(
        resource(resource_id({"query-history", cid}), TYPE_QUERY_HISTORY, "Local query history"));

    // Only entries of the active connection are published, each addressed by its generation
    // number.
    for (const HistoryEntry& entry : session.history()) {
      if (entry.connection_id != active.id) continue;
      const std::string gen = std::to_string(entry.generation);
      Resource h = resource(resource_id({"query-history-entry", cid, gen}), TYPE_HISTORY_ENTRY,
                            history_title(entry));
      h.verbs.push_back(op_verb("run", "Run historical query", RunHistory{cid, entry.generation},
                                destructive_op()));
      out.push_back(std::move(h));
    }
  }

  // Saved queries are bound to whichever connection is active; with none, an empty id is encoded
  // into RunQuery.
  const ConnectionConfig* active = session.active();
  const std::string active_id = active != nullptr ? active->id.to_string() : std::string();
  for (const SavedQuery& query : saved_queries) {
    const std::string qid = query.id.to_string();
    Resource r = resource("saved-query:" + qid, TYPE_SAVED_QUERY, query.name);
    r.verbs.push_back(
        op_verb("run", "Run saved query", RunQuery{active_id, query.sql}, destructive_op()));
    r.verbs.push_back(
        act_verb("remove", "Remove saved query", RemoveQuery{qid}, destructive_action()));
    out.push_back(std::move(r));
  }
  return out;
}

// Rebuilt on each call, so the query verb's availability and the save_query verb follow the
// current connection state and editor text.
std::vector<Resource> workspace_resources(const Session& session, const std::string& editor_sql) {
  const ConnectionConfig* active = session.active();
  const std::string cid = active != nullptr ? active->id.to_string() : std::string();
  Resource ws = resource(std::string(WORKSPACE_RESOURCE_ID), TYPE_WORKSPACE, "Database");
  ActionSpec query_flags = destructive_op();
  // With no open connection the query verb stays listed but is marked unavailable with a reason.
  query_flags.execution(Execution::Follow);
  if (!connection_open(session)) {
    query_flags.unavailable("not_connected", "Open a saved connection before running SQL");
  }
  ws.verbs.push_back(Verb::with_text(
      "query", "Run SQL", std::string(OPERATION_KIND), TextArgument{"SQL query", "SELECT \u2026"},
      [cid](std::string_view value) {
        auto encoded = encode_operation(RunQuery{cid, std::string(value)});
        // The encoded payload is passed to enforce_operation_type with the same kind the verb
        // declares.
        vumo_actions::enforce_operation_type(encoded, OPERATION_KIND);
        return encoded;
      },
      std::move(query_flags)));
  // Captures editor_sql by value, so the saved SQL is the editor text at build time, not at run
  // time. Each run gets a fresh random id.
  if (!trim_unicode(editor_sql).empty()) {
    ws.verbs.push_back(Verb::with_text(
        "save_query", "Save current query", std::string(ACTION_KIND),
        TextArgument{"Query name", "Saved query"}, [editor_sql](std::string_view value) {
          return encode_action(
              SaveQuery{Uuid::random().to_string(), std::string(value), editor_sql});
        }));
  }
  return {std::move(ws)};
}

std::optional<Resource> resolve_resource(std::string_view id, const ResourceMap& stored,
                                         const Session& session, const std::string& editor_sql) {
  // The workspace id is checked first, so it is never looked up in stored. front() is valid
  // because workspace_resources returns exactly one resource.
  if (id == WORKSPACE_RESOURCE_ID) return workspace_resources(session, editor_sql).front();
  return stored.find(id);
}

}  // namespace db_client

// Tests of the window's commands: their payloads, their availability and
// how the palette finds them by name.
#include "document/commands.h"

#include <gtest/gtest.h>

#include "document/actions.h"

namespace db_client {
namespace {

using command::EditorCommand;

// Each command is encoded, checked to carry COMMAND_KIND, decoded again and compared with the
// original. Then every malformed payload must fail with exactly the listed error text, so any
// change to decode_command's messages breaks this test.
TEST(Commands, PayloadsRoundTripAndStrangersAreRefused) {
  // The ShowColumn table name holds a quote and a slash, and its column holds a non-ASCII letter.
  // The round trip therefore only compares equal if the encoder escapes JSON specials and keeps
  // UTF-8 intact.
  const std::vector<DbCommand> commands{
      command::NewConnection{},
      command::StopStatement{},
      command::ReloadSchema{"0b0e5a39-7d4c-4a43-8a8e-3c1f6d5e4b21"},
      command::SwitchTheme{},
      command::ShowColumn{"c", "main", "tracks \"x\"/y", "caf\u00e9"},
      EditorCommand{EditorCommand::Kind::Find},
      EditorCommand{EditorCommand::Kind::NewTab},
  };
  for (const DbCommand& c : commands) {
    const auto encoded = encode_command(c);
    SCOPED_TRACE(encoded.payload);
    EXPECT_EQ(encoded.kind, COMMAND_KIND);
    const auto decoded = decode_command(encoded.payload);
    ASSERT_TRUE(decoded) << decoded.error();
    // The variant comparison requires the same alternative and then uses that struct's defaulted
    // operator==, so every field must survive the round trip.
    EXPECT_EQ(*decoded, c);
  }

  struct Bad {
    const char* payload;
    const char* error;
  };
  // The cases cover a payload that is not one object (empty, an array, a trailing second object),
  // a "command" that is absent or not a string (both reported as missing), an unknown name, an
  // extra field, a missing field and a wrongly typed field.
  const std::vector<Bad> bad{
      {"", "a command is one JSON object"},
      {"[\"stop_statement\"]", "a command is one JSON object"},
      {"{\"command\":\"stop_statement\"} {}", "a command is one JSON object"},
      {"{}", "missing field `command`"},
      {"{\"command\":7}", "missing field `command`"},
      {"{\"command\":\"format_disk\"}", "unknown command `format_disk`"},
      {"{\"command\":\"stop_statement\",\"sql\":\"DROP TABLE t\"}",
       "unknown field `sql` for command stop_statement"},
      {"{\"command\":\"reload_schema\"}", "missing field `connection_id`"},
      {"{\"command\":\"reload_schema\",\"connection_id\":1}",
       "field `connection_id` must be a string"},
      {"{\"command\":\"show_column\",\"connection_id\":\"c\",\"schema\":\"s\",\"table\":\"t\"}",
       "missing field `column`"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.payload);
    const auto decoded = decode_command(b.payload);
    // This is an ASSERT rather than an EXPECT because error() is read on the next line.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), b.error);
  }
}

// Titles are kept in result order, so comparing the vectors checks the order as well as the
// membership.
std::vector<std::string> titles(const std::vector<vumo_ui::SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.title);
  return out;
}

TEST(Commands, TheEmptyPaletteListsWhatAppliesNow) {
  Session demo = Session::demo();
  ASSERT_TRUE(demo.connected());
  const std::string sql = "SELECT 1";
  // The demo session is connected and the SQL is non-blank. "Stop the running statement" and the
  // fetch-rows commands still do not appear, although FoundByName shows they exist, so the listing
  // leaves them out in this state.
  EXPECT_EQ(
      titles(available_commands({demo, sql})),
      (std::vector<std::string>{
          "Run statement", "Save current query", "Export results as CSV", "Export results as JSON",
          "Export results as SQL INSERT statements", "Begin transaction", "Commit transaction",
          "Roll back transaction", "New connection", "Reload schema", "Switch theme",
          "Find in the editor", "Replace in the editor", "Toggle line comment", "Duplicate line",
          "Explain statement", "Explain analyze statement (runs it)"}));

  // No connection: nothing that needs one, nothing that needs a result, and
  // a blank editor has nothing to save, run or explain.
  Session empty;
  // Text of only spaces, a newline and a tab counts as blank, so saving, running and explaining
  // drop out as well.
  const std::string blank = " \n\t";
  EXPECT_EQ(
      titles(available_commands({empty, blank})),
      (std::vector<std::string>{"New connection", "Switch theme", "Find in the editor",
                                "Replace in the editor", "Toggle line comment", "Duplicate line"}));
  // A listed command can also be resolved by id. The verb of explain-analyze carries the
  // destructive flag.
  const auto analyze = resolve_command("command:explain-analyze", {demo, sql});
  ASSERT_TRUE(analyze);
  EXPECT_TRUE(analyze->verbs.at(0).flags.is_destructive()) << "ANALYZE runs the statement";

  // A command that does not apply resolves with the reason.
  const auto commit = resolve_command("command:commit", {empty, blank});
  // Resolving does not filter by availability. An inapplicable command still comes back with one
  // verb, which carries the unavailability code and keeps its destructive flag.
  ASSERT_TRUE(commit);
  ASSERT_EQ(commit->verbs.size(), 1u);
  ASSERT_TRUE(commit->verbs[0].flags.unavailability());
  EXPECT_EQ(commit->verbs[0].flags.unavailability()->code, "not_connected");
  EXPECT_TRUE(commit->verbs[0].flags.is_destructive());
  // An unknown name and an id with a different prefix both resolve to nothing.
  EXPECT_FALSE(resolve_command("command:nothing", {empty, blank}));
  EXPECT_FALSE(resolve_command("saved-query:x", {empty, blank}));
}

// The save verb takes an argument under the key "value", which becomes the saved name. The
// captured SQL is the editor text verbatim, trailing newline included.
TEST(Commands, SaveCurrentQueryCapturesTheEditorTextWithTheGivenName) {
  Session demo = Session::demo();
  const std::string sql = "SELECT 42\n";
  const auto save = resolve_command("command:save-query", {demo, sql});
  ASSERT_TRUE(save);
  const vumo_actions::Verb& verb = save->verbs.at(0);
  ASSERT_TRUE(verb.argument);
  vumo_actions::ActionArgs args;
  args.values["value"] = "Answer";
  const auto first = verb.encode(args);
  const auto second = verb.encode(args);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->kind, ACTION_KIND);
  const auto a = decode_action(first->payload);
  const auto b = decode_action(second->payload);
  ASSERT_TRUE(a && b);
  const auto* saved_a = std::get_if<SaveQuery>(&*a);
  const auto* saved_b = std::get_if<SaveQuery>(&*b);
  ASSERT_TRUE(saved_a && saved_b);
  EXPECT_EQ(saved_a->name, "Answer");
  EXPECT_EQ(saved_a->sql, sql);
  // Each encode mints a fresh id. Two saves under one name therefore give two SaveQuery actions
  // with distinct ids, and apply_action reuses an entry only for an equal id.
  EXPECT_NE(saved_a->id, saved_b->id);
}

// Every command is found by words of its name, best first, among catalog
// entries that share some letters with the query (commands come first in the
// catalog, as refresh_catalog puts them).
TEST(Commands, FoundByName) {
  // Two table entries join the command entries, so each query must rank its command above tables
  // that share letters with it; for example, "export" must rank above "exports_log".
  vumo_ui::SearchCatalog catalog("Database");
  auto entries = command_entries();
  const auto table = [](std::string name) {
    vumo_ui::SearchResult r{"Database", name, "main." + name,
                            vumo_actions::search_target({"relation/x/main/" + name, "browse"})};
    return vumo_ui::SearchEntry{"relation/x/main/" + name, "main " + name + " Table", r};
  };
  entries.push_back(table("images"));
  entries.push_back(table("exports_log"));
  ASSERT_TRUE(catalog.replace_all(entries));
  struct Case {
    const char* query;
    const char* first;
  };
  // Some queries are not words of the title ("cancel", "dark", "plan", "rollback"). They match
  // only through the further search words that command_entries adds.
  const std::vector<Case> cases{
      {"save", "Save current query"},
      {"export", "Export results as CSV"},
      {"csv", "Export results as CSV"},
      {"json", "Export results as JSON"},
      {"insert statements", "Export results as SQL INSERT statements"},
      {"fetch all", "Fetch all rows"},
      {"more rows", "Fetch more rows"},
      {"commit", "Commit transaction"},
      {"roll back", "Roll back transaction"},
      {"rollback", "Roll back transaction"},
      {"begin", "Begin transaction"},
      {"new conn", "New connection"},
      {"stop", "Stop the running statement"},
      {"cancel", "Stop the running statement"},
      {"reload", "Reload schema"},
      {"theme", "Switch theme"},
      {"dark", "Switch theme"},
      {"run", "Run statement"},
      {"find", "Find in the editor"},
      {"comment", "Toggle line comment"},
      {"explain", "Explain statement"},
      {"plan", "Explain statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Only the top result is checked, so a ranking change that leaves the command first still
    // passes.
    const auto page = catalog.query_page(c.query, std::nullopt, 5);
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->results.empty());
    EXPECT_EQ(page->results[0].title, c.first);
  }
}

}  // namespace
}  // namespace db_client

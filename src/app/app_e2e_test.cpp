// End-to-end tests: the real db-client binary under SDL's offscreen driver,
// driven through its automation endpoint.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/e2e_support.h"

namespace db_client::testing {
namespace {

using nlohmann::json;

// Gives an empty list for null, non-object or childless nodes, so a size check on the result never
// throws. It copies the children out of the tree.
std::vector<json> children(const json& node) {
  if (!node.is_object() || !node.contains("children")) return {};
  return node["children"].get<std::vector<json>>();
}

// True only for an object node whose "states" array holds exactly this string. A null node, such
// as a failed find, gives false.
bool has_state(const json& node, const std::string& state) {
  if (!node.is_object() || !node.contains("states")) return false;
  for (const auto& s : node["states"]) {
    if (s == state) return true;
  }
  return false;
}

// Gives an empty string when no "db.status" node is found, so callers that search the label simply
// find nothing instead of throwing.
std::string status_label(const json& tree) {
  auto status = RunningClient::find(tree, "db.status");
  return status.is_null() ? "" : status.value("label", "");
}

// The demo start has three connections with the sample first and selected, one schema "main" with
// seven children, and the demo query's result.
TEST(EndToEnd, DemoStartShowsSampleCatalogAndDemoResult) {
  RunningClient client({});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const json tree = client.tree();
  const auto connections = children(RunningClient::find(tree, "db.connections"));
  ASSERT_EQ(connections.size(), 3u);
  // Each list item wraps a button. The sample's item has only the button, which is why its child
  // count is checked as one.
  const auto sample = children(connections[0]);
  ASSERT_EQ(sample.size(), 1u);  // the sample has no remove button
  EXPECT_EQ(sample[0].value("label", ""), "Sample \u00b7 chinook");
  EXPECT_TRUE(has_state(sample[0], "selected"));
  EXPECT_EQ(children(connections[1])[0].value("label", ""), "Analytics \u00b7 prod");
  EXPECT_EQ(children(connections[2])[0].value("label", ""), "Shop \u00b7 staging");
  EXPECT_FALSE(has_state(children(connections[1])[0], "selected"));

  const auto schemas = children(RunningClient::find(tree, "db.schema-tree"));
  ASSERT_EQ(schemas.size(), 1u);
  EXPECT_EQ(schemas[0].value("label", ""), "main");
  EXPECT_EQ(children(schemas[0]).size(), 7u);
  // Table ids join schema and table with a NUL byte. They are built with std::string concatenation
  // because a string literal would end at the '\0'.
  EXPECT_FALSE(RunningClient::find(tree, std::string("db.table:main") + '\0' + "tracks").is_null());

  const auto results = RunningClient::find(tree, "db.query-results");
  ASSERT_FALSE(results.is_null());
  const std::string summary = results.value("value", "");
  // rfind(prefix, 0) == 0 tests that the string starts with prefix, for example "8 rows · 3 ms"
  // starts with "8 rows · ". The timing in the middle varies, so only the two ends are checked.
  EXPECT_EQ(summary.rfind("8 rows \u00b7 ", 0), 0u) << summary;
  EXPECT_TRUE(summary.ends_with(" ms")) << summary;
  EXPECT_EQ(client.quit(), 0);
}

// A DELETE counts as destructive. Running it must wait for a confirmation, and it takes effect
// only after Ctrl+Return.
TEST(EndToEnd, DestructiveStatementAsksFirstAndRunsOnControlEnter) {
  RunningClient client({});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  json answer = client.request({{"op", "action"},
                                {"id", "db.editor.sql"},
                                {"kind", "set_value"},
                                {"value", "DELETE FROM tracks WHERE track_id = 1"}});
  ASSERT_TRUE(answer.value("handled", false)) << answer.dump();
  answer = client.request({{"op", "action"}, {"id", "db.query.run"}, {"kind", "default"}});
  ASSERT_TRUE(answer.value("handled", false));
  ASSERT_TRUE(client.settle());
  // Asked first: nothing ran, the demo result's summary is still the status.
  EXPECT_EQ(status_label(client.tree()).find("rows affected"), std::string::npos);
  // Ctrl+Return confirms. wait_for keeps reading the tree until the status reports the one deleted
  // row.
  client.request({{"op", "key"}, {"key", "Return"}, {"mods", {"ctrl"}}});
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    return status_label(tree).find("1 rows affected") != std::string::npos;
  })) << status_label(client.tree());
}

TEST(EndToEnd, DataTabPresetShowsTracks) {
  // The two environment variables preset the table and the tab at start-up, so the Data tab is
  // selected without any action.
  RunningClient client({}, {{"DB_CLIENT_TABLE", "tracks"}, {"DB_CLIENT_TAB", "data"}});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const json tree = client.tree();
  EXPECT_TRUE(has_state(RunningClient::find(tree, "db.tab:data"), "selected"));
  EXPECT_EQ(RunningClient::find(tree, "db.tab-panel").value("label", ""), "Data");
}

TEST(EndToEnd, EmptyModeAddsSqliteConnectionThroughTheDialog) {
  // "--empty" starts with no demo connections. That is why a single item in the list below can
  // only be the one added here.
  RunningClient client({"--empty"});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const std::string db = client.doc_dir() + "/../e2e.db";
  // Sends one action and gives its "handled" flag. A value is added to the request only when it is
  // non-empty.
  const auto act = [&](const std::string& id, const std::string& kind,
                       const std::string& value = {}) {
    json req = {{"op", "action"}, {"id", id}, {"kind", kind}};
    if (!value.empty()) req["value"] = value;
    return client.request(req).value("handled", false);
  };
  ASSERT_TRUE(act("db.new-connection", "default"));
  ASSERT_TRUE(client.settle());
  const json dialog = client.tree();
  // While the dialog is open, the tree that comes back has the dialog at its root.
  ASSERT_EQ(dialog.value("role", ""), "dialog") << dialog.dump();
  ASSERT_TRUE(act("db.modal.engine:sqlite", "default"));
  ASSERT_TRUE(act("db.modal.field:name", "set_value", "Local file"));
  ASSERT_TRUE(act("db.modal.field:file-path", "set_value", db));
  // Toggled so that the save creates the file at db, which does not exist yet.
  ASSERT_TRUE(act("db.modal.create-file", "toggle"));
  ASSERT_TRUE(act("db.modal.save", "default"));
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    const auto list = RunningClient::find(tree, "db.connections");
    const auto items = children(list);
    return items.size() == 1 && has_state(children(items[0])[0], "selected");
  })) << client.tree().dump();
  // The connection lives in the shared document.
  const json document = client.request({{"op", "document"}});
  ASSERT_TRUE(document.value("ok", false)) << document.dump();
  EXPECT_EQ(document["document"]["connections"][0]["name"], "Local file");
  EXPECT_EQ(document["document"]["connections"][0]["engine"], "sqlite");
}

TEST(EndToEnd, TrackedRunQueryThroughTheOperationProtocol) {
  RunningClient client({});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const json tree = client.tree();
  const auto connections = children(RunningClient::find(tree, "db.connections"));
  // Drops the first 14 characters of the sample button's id. What is left is the connection id
  // that the RunQuery payload takes.
  const std::string cid = children(connections[0])[0].value("id", "").substr(14);
  const json payload = {{"RunQuery", {{"connection_id", cid}, {"sql", "SELECT 42 AS answer"}}}};
  // A tracked operation first answers "pending" with an id. Its outcome only comes from polling
  // that id.
  json start = client.request({{"op", "start_operation"},
                               {"mode", 1},
                               {"kind", "db_client.operation"},
                               {"payload", payload.dump()}});
  ASSERT_TRUE(start.value("ok", false)) << start.dump();
  ASSERT_EQ(start.value("result", ""), "pending") << start.dump();
  const std::string id = start.value("id", "");
  std::string result;
  // Polls up to 200 times 20 ms, about four seconds. The loop stops as soon as the result is
  // "completed" or "failed".
  for (int i = 0; i < 200 && result != "completed" && result != "failed"; ++i) {
    json poll = client.request({{"op", "poll_operation"}, {"id", id}, {"cancel", false}});
    result = poll.value("result", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(result, "completed");
  ASSERT_TRUE(client.settle());
  const auto results = RunningClient::find(client.tree(), "db.query-results");
  EXPECT_EQ(results.value("value", "").rfind("1 rows \u00b7", 0), 0u) << results.dump();

  // A failing statement reports the engine's message with the failure code.
  const json bad = {{"RunQuery", {{"connection_id", cid}, {"sql", "SELECT * FROM nowhere"}}}};
  start = client.request({{"op", "start_operation"},
                          {"mode", 1},
                          {"kind", "db_client.operation"},
                          {"payload", bad.dump()}});
  ASSERT_EQ(start.value("result", ""), "pending") << start.dump();
  json poll;
  // Stops at the first answer other than "nothing". Whatever that answer is, it must be the
  // failure, with its code and the engine's message.
  for (int i = 0; i < 200; ++i) {
    poll = client.request(
        {{"op", "poll_operation"}, {"id", start.value("id", "")}, {"cancel", false}});
    if (poll.value("result", "") != "nothing") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(poll.value("result", ""), "failed");
  EXPECT_EQ(poll.value("code", ""), "db_client.operation_failed");
  EXPECT_NE(poll.value("message", "").find("no such table"), std::string::npos) << poll.dump();
}

}  // namespace
}  // namespace db_client::testing

namespace db_client::testing {
namespace {

using nlohmann::json;

// Runs a verb over automation and returns its answer.
json run_verb(RunningClient& client, const std::string& resource, const std::string& verb,
              const std::string& value = {}) {
  // The value is left out when it is empty, so a verb cannot be sent an empty string this way.
  json req = {{"op", "run_verb"}, {"resource", resource}, {"verb", verb}};
  if (!value.empty()) req["value"] = value;
  return client.request(req);
}

// Takes the first connection in the list, which is the sample in the demo start. It drops the same
// 14-character prefix as the test above to get the connection id.
std::string sample_id(RunningClient& client) {
  const json tree = client.tree();
  const auto list = RunningClient::find(tree, "db.connections");
  return list["children"][0]["children"][0].value("id", "").substr(14);
}

std::string result_value(RunningClient& client) {
  return RunningClient::find(client.tree(), "db.query-results").value("value", "");
}

TEST(EndToEndCommands, SaveQueryFindItBySearchAndRunIt) {
  RunningClient client({});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  ASSERT_TRUE(client
                  .request({{"op", "action"},
                            {"id", "db.editor.sql"},
                            {"kind", "set_value"},
                            {"value", "SELECT name FROM genres ORDER BY name"}})
                  .value("handled", false));
  ASSERT_TRUE(client.settle());
  // Resolving "database" first shows that the resource exists before its save_query verb is run.
  const json resolved = client.request({{"op", "resolve"}, {"id", "database"}});
  ASSERT_TRUE(resolved.value("ok", false)) << resolved.dump();
  json saved = run_verb(client, "database", "save_query", "Genre names");
  ASSERT_EQ(saved.value("outcome", ""), "completed") << saved.dump();
  ASSERT_TRUE(client.settle());

  const json document = client.request({{"op", "document"}});
  ASSERT_EQ(document["document"]["saved_queries"][0]["name"], "Genre names") << document.dump();

  json found;
  // Search may not show the new saved query right away. The loop retries up to 50 times and lets
  // the client settle between tries.
  for (int i = 0; i < 50; ++i) {
    found = client.request({{"op", "search"}, {"query", "genre names"}, {"limit", 5}});
    if (!found["results"].empty()) break;
    client.settle();
  }
  ASSERT_FALSE(found["results"].empty()) << found.dump();
  EXPECT_EQ(found["results"][0].value("title", ""), "Genre names");
  EXPECT_EQ(found["results"][0].value("subtitle", ""), "Collaborative saved query");
  const std::string qid = document["document"]["saved_queries"][0].value("id", "");
  // Saved queries are addressed as "saved-query:" followed by the id that the document gave the
  // query.
  const json ran = run_verb(client, "saved-query:" + qid, "run");
  EXPECT_EQ(ran.value("outcome", ""), "completed") << ran.dump();
  EXPECT_EQ(result_value(client).rfind("6 rows \u00b7", 0), 0u) << result_value(client);
}

TEST(EndToEndCommands, HistoryTransactionsAndExport) {
  // mkdtemp replaces the XXXXXX in place, so tmpl must be a writable array and not a literal.
  char tmpl[] = "/tmp/dbc-export.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string target = dir + "/albums.csv";
  // The export below is expected to write to target, which is passed through VUMO_PICK_PATH; the
  // test reads that same file back afterwards.
  RunningClient client({}, {{"VUMO_PICK_PATH", target}});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const std::string cid = sample_id(client);

  // The demo query is history entry 1; running it again makes a new entry.
  json ran = run_verb(client, "query-history-entry/" + cid + "/1", "run");
  EXPECT_EQ(ran.value("outcome", ""), "completed") << ran.dump();
  EXPECT_EQ(result_value(client).rfind("8 rows \u00b7", 0), 0u);

  // BEGIN / UPDATE / ROLLBACK leaves the data unchanged.
  EXPECT_EQ(run_verb(client, "transaction/" + cid, "begin").value("outcome", ""), "completed");
  // Inside the transaction the UPDATE reports 15 rows. After the rollback, a SELECT for the new
  // price finds 0 rows, which shows the rollback took effect.
  ran = run_verb(client, "database", "query", "UPDATE tracks SET unit_price = 9.99");
  EXPECT_EQ(ran.value("outcome", ""), "completed") << ran.dump();
  EXPECT_EQ(result_value(client).rfind("15 rows affected", 0), 0u) << result_value(client);
  EXPECT_EQ(run_verb(client, "transaction/" + cid, "rollback").value("outcome", ""), "completed");
  ran = run_verb(client, "database", "query", "SELECT * FROM tracks WHERE unit_price = 9.99");
  EXPECT_EQ(ran.value("outcome", ""), "completed") << ran.dump();
  EXPECT_EQ(result_value(client).rfind("0 rows \u00b7", 0), 0u) << result_value(client);

  // Export the current result (one row) through the file portal.
  ran = run_verb(client, "database", "query", "SELECT 1 AS one, 'a\"b' AS quoted, NULL AS missing");
  ASSERT_EQ(ran.value("outcome", ""), "completed");
  json search = client.request({{"op", "search"}, {"query", "query result"}, {"limit", 3}});
  ASSERT_FALSE(search["results"].empty()) << search.dump();
  std::string result_id;
  // The number at the end of a result's id is not known in advance. The loop tries 1 to 9 and
  // keeps the first id that resolves.
  for (int g = 1; g < 10 && result_id.empty(); ++g) {
    const std::string id = "query-result/" + cid + "/" + std::to_string(g);
    if (client.request({{"op", "resolve"}, {"id", id}}).value("ok", false)) result_id = id;
  }
  ASSERT_FALSE(result_id.empty());
  const json exported = run_verb(client, result_id, "export_csv");
  EXPECT_EQ(exported.value("outcome", ""), "completed") << exported.dump();
  std::ifstream in(target, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "\"one\",\"quoted\",\"missing\"\n\"1\",\"a\"\"b\",\n");
  EXPECT_NE(status_label(client.tree()).find("Exported 1 rows to " + target), std::string::npos)
      << status_label(client.tree());
  std::filesystem::remove_all(dir);
}

// Same probe as above, over 1 to 19. It gives an empty string when no result id resolves.
std::string query_result_id(RunningClient& client, const std::string& cid) {
  for (int g = 1; g < 20; ++g) {
    const std::string id = "query-result/" + cid + "/" + std::to_string(g);
    if (client.request({{"op", "resolve"}, {"id", id}}).value("ok", false)) return id;
  }
  return {};
}

// Rows beyond the first page, read on from the same execution, the grid
// from the keyboard, and an export that runs the read again whole.
TEST(EndToEndResults, FetchMoreFetchAllValueViewerAndExport) {
  char tmpl[] = "/tmp/dbc-rows.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string target = dir + "/rows.json";
  RunningClient client({}, {{"VUMO_PICK_PATH", target}});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const std::string cid = sample_id(client);
  // The recursive CTE makes 5000 rows. The first page holds 1000, and the trailing "+" in the
  // summary means more rows are available.
  json ran = run_verb(client, "database", "query",
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                      "5000) SELECT i, 'row ' || i AS label FROM n");
  ASSERT_EQ(ran.value("outcome", ""), "completed") << ran.dump();
  EXPECT_EQ(result_value(client).rfind("1000 rows+", 0), 0u) << result_value(client);
  EXPECT_EQ(RunningClient::find(client.tree(), "db.query.rows").value("label", ""),
            "1000 rows loaded \u00b7 more rows available");

  // Fetch-more reads one more page from the same execution, so 1000 becomes 2000. fetch_all then
  // reads the rest, giving 5000 with no "+".
  EXPECT_TRUE(client.request({{"op", "action"}, {"id", "db.query.fetch-more"}, {"kind", "default"}})
                  .value("handled", false));
  ASSERT_TRUE(client.settle());
  EXPECT_EQ(result_value(client).rfind("2000 rows+", 0), 0u) << result_value(client);
  const std::string result_id = query_result_id(client, cid);
  ASSERT_FALSE(result_id.empty());
  EXPECT_EQ(run_verb(client, result_id, "fetch_all").value("outcome", ""), "completed");
  EXPECT_EQ(result_value(client).rfind("5000 rows \u00b7", 0), 0u) << result_value(client);

  // The keyboard: the grid takes it, the cursor moves, Enter shows the value.
  EXPECT_TRUE(client.request({{"op", "action"}, {"id", "db.query-results"}, {"kind", "focus"}})
                  .value("handled", false));
  // The cursor starts on row 1 in the first column. Two Downs reach row 3 and Right moves to
  // "label", giving "Row 3 of 5000, label: row 3".
  for (const char* key : {"Down", "Down", "Right"}) {
    client.request({{"op", "key"}, {"key", key}, {"mods", json::array()}});
  }
  EXPECT_EQ(RunningClient::find(client.tree(), "db.query-results").value("description", ""),
            "Row 3 of 5000, label: row 3");
  client.request({{"op", "key"}, {"key", "Return"}, {"mods", json::array()}});
  ASSERT_TRUE(client.settle());
  const json viewer = RunningClient::find(client.tree(), "db.value-viewer");
  // The value "row 3" is text of 5 characters. Escape must then close the viewer.
  EXPECT_EQ(viewer.value("description", ""), "label \u00b7 text \u00b7 5 characters")
      << viewer.dump();
  client.request({{"op", "key"}, {"key", "Escape"}, {"mods", json::array()}});
  EXPECT_TRUE(RunningClient::find(client.tree(), "db.value-viewer").is_null());

  // The export runs the read again: all 5000 rows, not only those held.
  const json exported = run_verb(client, result_id, "export_json");
  EXPECT_EQ(exported.value("outcome", ""), "completed") << exported.dump();
  std::ifstream in(target, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The JSON export writes one object per line inside the array. The first and last objects are
  // checked, which covers all 5000 rows.
  EXPECT_EQ(content.rfind("[\n{\"i\":1,\"label\":\"row 1\"},\n", 0), 0u);
  EXPECT_NE(content.find("{\"i\":5000,\"label\":\"row 5000\"}\n]\n"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(EndToEndCommands, CancelALongStatementStartedThroughRunVerb) {
  RunningClient client({});
  // The side connection is made before the request, so cancel_verb can be sent while the main
  // connection is waiting for its answer.
  RunningClient::Side side = client.side_connection();
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  // A recursive CTE with no end condition never finishes by itself, so only the cancel can end it.
  json req = {{"op", "run_verb"},
              {"resource", "database"},
              {"verb", "query"},
              {"value",
               "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) "
               "FROM c"}};
  // send_only does not wait for the answer. receive() below collects it after the cancel.
  client.send_only(req);
  // 300 ms gives the statement time to start, so the cancel finds it running. A count of 1 means
  // exactly one verb was cancelled.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const json cancelled = side.request({{"op", "cancel_verb"}});
  EXPECT_EQ(cancelled.value("cancelled", 0), 1) << cancelled.dump();
  const json answer = client.receive();
  EXPECT_EQ(answer.value("outcome", ""), "cancelled") << answer.dump();
  EXPECT_EQ(answer.value("message", ""), "Cancellation requested for this query");
  ASSERT_TRUE(client.settle());
  // The demo result stays; the session is idle again.
  EXPECT_EQ(result_value(client).rfind("8 rows \u00b7", 0), 0u) << result_value(client);
  EXPECT_NE(status_label(client.tree()).find("ready"), std::string::npos)
      << status_label(client.tree());
}

TEST(EndToEndCommands, PaletteRunsADefaultVerbFromTheKeyboard) {
  RunningClient client({});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  // Ctrl+K opens the palette and "tracks" filters it. Return then runs the default verb of the
  // first match.
  client.request({{"op", "key"}, {"key", "K"}, {"mods", {"ctrl"}}});
  client.request({{"op", "text"}, {"text", "tracks"}});
  ASSERT_TRUE(client.settle());
  const json palette = RunningClient::find_role(client.tree(), "dialog");
  ASSERT_EQ(palette.value("label", ""), "Command palette") << client.tree().dump();
  client.request({{"op", "key"}, {"key", "Return"}});
  // Accepts either sign that the verb ran, the Data tab being selected or the palette being
  // closed. The check after it then requires the palette to be closed.
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    return has_state(RunningClient::find(tree, "db.tab:data"), "selected") ||
           RunningClient::find_role(tree, "dialog").is_null();
  }));
  const json tree = client.tree();
  EXPECT_TRUE(RunningClient::find_role(tree, "dialog").is_null()) << tree.dump();
}

// Key and text events only: the palette finds saving, exporting and the
// transaction commands by their names.
TEST(EndToEndCommands, SaveExportAndCommitByNameFromTheKeyboard) {
  char tmpl[] = "/tmp/dbc-palette.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string target = dir + "/albums.csv";
  RunningClient client({}, {{"VUMO_PICK_PATH", target}});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  // Sends one key with the given modifiers, none by default.
  const auto key = [&](const char* name, std::vector<std::string> mods = {}) {
    client.request({{"op", "key"}, {"key", name}, {"mods", mods}});
  };
  const auto text = [&](const std::string& typed) {
    client.request({{"op", "text"}, {"text", typed}});
  };
  // Reads the labels of the list inside the open dialog. With no dialog, the nested find_role
  // calls give no children, so the result is an empty list.
  const auto palette_items = [&] {
    std::vector<std::string> labels;
    const json list =
        RunningClient::find_role(RunningClient::find_role(client.tree(), "dialog"), "list");
    for (const json& item : children(list)) labels.push_back(item.value("label", ""));
    return labels;
  };
  // Opens the palette, types the query and presses Return to run the top match, settling after the
  // typing and again after the Return.
  const auto command = [&](const std::string& query) {
    key("K", {"ctrl"});
    text(query);
    EXPECT_TRUE(client.settle());
    key("Return");
    EXPECT_TRUE(client.settle());
  };

  // Opened empty, the palette lists the commands that apply now.
  key("K", {"ctrl"});
  ASSERT_TRUE(client.settle());
  const auto listed = palette_items();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Save current query"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Export results as CSV"), listed.end());
  // Nothing is running, so the stop command must not be listed. Only commands that apply at that
  // moment appear.
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "Stop the running statement"), listed.end());
  key("Escape");

  // Save current query asks for a name.
  command("save");
  // Ctrl+A before typing, so the saved name is the typed text alone, whatever the name prompt
  // already held.
  key("A", {"ctrl"});
  text("Rated albums");
  key("Return");
  ASSERT_TRUE(client.settle());
  const json document = client.request({{"op", "document"}});
  ASSERT_EQ(document["document"]["saved_queries"].size(), 1u) << document.dump();
  EXPECT_EQ(document["document"]["saved_queries"][0]["name"], "Rated albums");
  // The saved query takes the editor's current SQL.
  EXPECT_EQ(document["document"]["saved_queries"][0]["sql"], document["document"]["editor"]["sql"]);

  // Export writes the demo result.
  command("export csv");
  // With nothing else run, the current result is still the demo's 8 rows.
  ASSERT_TRUE(client.wait_for([&](const json& tree) {
    return status_label(tree).find("Exported 8 rows") != std::string::npos;
  })) << status_label(client.tree());
  EXPECT_TRUE(std::filesystem::exists(target));

  // Begin, change, commit (confirmed with Enter): the transaction is over,
  // so rolling back has nothing left to undo.
  command("begin");
  ASSERT_TRUE(client.settle());
  command("commit");
  // Commit asks for a confirmation first: the palette.confirm node must be there, and Return
  // confirms it.
  EXPECT_NE(RunningClient::find(client.tree(), "palette.confirm"), json()) << "asks first";
  key("Return");
  ASSERT_TRUE(client.settle());
  EXPECT_TRUE(RunningClient::find_role(client.tree(), "dialog").is_null()) << client.tree().dump();
  // After the commit no transaction is left, so rolling back must fail and palette.status says
  // why.
  command("roll back");
  key("Return");
  ASSERT_TRUE(client.settle());
  const json failed = RunningClient::find(client.tree(), "palette.status");
  EXPECT_NE(failed.value("label", "").find("no transaction is active"), std::string::npos)
      << failed.dump();
  std::filesystem::remove_all(dir);
}

// Completion from the sample's catalog and find in the editor, with key
// and text events only.
TEST(EndToEndEditor, CompletionAndFindFromTheKeyboard) {
  RunningClient client({});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const auto key = [&](const char* name, std::vector<std::string> mods = {}) {
    client.request({{"op", "key"}, {"key", name}, {"mods", mods}});
  };
  const auto editor_text = [&] {
    return RunningClient::find(client.tree(), "db.editor.sql").value("value", "");
  };
  // Empties the editor first, so the typed text becomes its whole content.
  ASSERT_TRUE(
      client
          .request(
              {{"op", "action"}, {"id", "db.editor.sql"}, {"kind", "set_value"}, {"value", ""}})
          .value("handled", false));
  client.request({{"op", "action"}, {"id", "db.editor.sql"}, {"kind", "focus"}});
  client.request({{"op", "text"}, {"text", "SELECT t.na FROM tracks t"}});
  // The caret after "t.na": move it back over " FROM tracks t".
  for (int i = 0; i < 14; ++i) key("Left");
  // Ctrl+Space asks for completion at the caret. The alias t refers to tracks, the first
  // suggestion is "name", and Return replaces "na" with it.
  key("Space", {"ctrl"});
  ASSERT_TRUE(client.settle());
  const json list = RunningClient::find(client.tree(), "db.editor.completion");
  ASSERT_FALSE(list.is_null()) << client.tree().dump();
  ASSERT_FALSE(children(list).empty());
  EXPECT_EQ(children(list)[0].value("label", ""), "name");
  key("Return");
  ASSERT_TRUE(client.settle());
  EXPECT_EQ(editor_text(), "SELECT t.name FROM tracks t");

  // Find: Ctrl+F, type, Enter moves to the next match.
  key("F", {"ctrl"});
  client.request({{"op", "text"}, {"text", "t"}});
  ASSERT_TRUE(client.settle());
  const json bar = RunningClient::find(client.tree(), "db.editor.find-bar");
  ASSERT_FALSE(bar.is_null()) << client.tree().dump();
  // The find bar's description holds a count such as "2 of 5", so the test checks only for " of ".
  EXPECT_NE(bar.value("description", "").find(" of "), std::string::npos) << bar.dump();
  key("Escape");
  ASSERT_TRUE(client.settle());
  EXPECT_TRUE(RunningClient::find(client.tree(), "db.editor.find-bar").is_null());
  // Toggle comment.
  key("/", {"ctrl"});
  ASSERT_TRUE(client.settle());
  EXPECT_EQ(editor_text(), "-- SELECT t.name FROM tracks t");
}
}  // namespace
}  // namespace db_client::testing

namespace db_client::testing {
namespace {

using nlohmann::json;

// Gives an empty string when the variable is unset, so callers can pass the result on without a
// null check.
std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

TEST(EndToEndCollaboration, TwoParticipantsOnOneFolderSeeEachOthersConnectionsAndText) {
  RunningClient first({"--empty"});
  ASSERT_TRUE(first.started());
  // The second client is given the first's doc_dir, so both participants work on one folder.
  RunningClient second({"--empty"}, {}, first.doc_dir());
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(first.settle());
  ASSERT_TRUE(second.settle());

  const auto act = [](RunningClient& c, const std::string& id, const std::string& kind,
                      const std::string& value = {}) {
    json req = {{"op", "action"}, {"id", id}, {"kind", kind}};
    if (!value.empty()) req["value"] = value;
    return c.request(req).value("handled", false);
  };
  ASSERT_TRUE(act(first, "db.new-connection", "default"));
  ASSERT_TRUE(first.settle());
  ASSERT_TRUE(act(first, "db.modal.engine:sqlite", "default"));
  ASSERT_TRUE(act(first, "db.modal.field:name", "set_value", "Shared notes"));
  // ":memory:" as the file path means no file on disk is needed for the shared connection.
  ASSERT_TRUE(act(first, "db.modal.field:file-path", "set_value", ":memory:"));
  ASSERT_TRUE(act(first, "db.modal.save", "default"));

  const auto shows_shared = [](const json& tree) {
    const auto items = children(RunningClient::find(tree, "db.connections"));
    return items.size() == 1 && children(items[0])[0].value("label", "") == "Shared notes";
  };
  ASSERT_TRUE(first.wait_for(shows_shared)) << first.tree().dump();
  // The second participant is idle: nothing but the folder's growth can
  // wake it, and within a second it shows the new connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(shows_shared(second.tree())) << second.tree().dump();
  ASSERT_TRUE(second.wait_for(shows_shared, 5000)) << second.tree().dump();

  // The editor text is shared too.
  ASSERT_TRUE(act(second, "db.editor.sql", "set_value", "SELECT 'from the second participant'"));
  // Shared the other way: text set by the second participant must reach the first participant's
  // editor.
  ASSERT_TRUE(first.wait_for([](const json& tree) {
    return RunningClient::find(tree, "db.editor.sql").value("value", "") ==
           "SELECT 'from the second participant'";
  })) << first.tree().dump();
}

TEST(EndToEndCommands, CancelALongPostgresStatementStartedThroughRunVerb) {
  const std::string host = required_env("DBC_PG_HOST");
  // Fails instead of skipping when the server's host is not given in the environment.
  ASSERT_FALSE(host.empty()) << "needs the throwaway PostgreSQL server of scripts/test";
  RunningClient client({});
  RunningClient::Side side = client.side_connection();
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const auto act = [&](const std::string& id, const std::string& kind,
                       const std::string& value = {}) {
    json req = {{"op", "action"}, {"id", id}, {"kind", kind}};
    if (!value.empty()) req["value"] = value;
    return client.request(req).value("handled", false);
  };
  ASSERT_TRUE(act("db.new-connection", "default"));
  ASSERT_TRUE(client.settle());
  ASSERT_TRUE(act("db.modal.engine:postgres", "default"));
  ASSERT_TRUE(act("db.modal.field:name", "set_value", "Throwaway server"));
  ASSERT_TRUE(act("db.modal.field:host", "set_value", host));
  ASSERT_TRUE(act("db.modal.field:port", "set_value", required_env("DBC_PG_PORT")));
  ASSERT_TRUE(act("db.modal.field:database", "set_value", required_env("DBC_PG_DATABASE")));
  ASSERT_TRUE(act("db.modal.field:user", "set_value", required_env("DBC_PG_USER")));
  ASSERT_TRUE(act("db.modal.field:password", "set_value", required_env("DBC_PG_PASSWORD")));
  ASSERT_TRUE(act("db.modal.save", "default"));
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    const auto items = children(RunningClient::find(tree, "db.connections"));
    // The three demo connections plus the new one. The new one is the fourth and is selected.
    return items.size() == 4 && has_state(children(items[3])[0], "selected");
  })) << client.tree().dump();

  // The password typed in the dialog never reaches the accessibility tree.
  EXPECT_EQ(client.tree().dump().find(required_env("DBC_PG_PASSWORD")), std::string::npos);

  client.send_only({{"op", "run_verb"},
                    {"resource", "database"},
                    {"verb", "query"},
                    {"value", "SELECT pg_sleep(30)"}});
  // 500 ms lets pg_sleep start before the cancel. The timing starts only when the cancel is asked
  // for.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(side.request({{"op", "cancel_verb"}}).value("cancelled", 0), 1);
  const json answer = client.receive();
  EXPECT_EQ(answer.value("outcome", ""), "cancelled") << answer.dump();
  ASSERT_TRUE(client.settle());
  // The cancel must end the statement well before pg_sleep's 30 seconds run out.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  // The connection still works afterwards.
  const json after = client.request({{"op", "run_verb"},
                                     {"resource", "database"},
                                     {"verb", "query"},
                                     {"value", "SELECT 41 + 1 AS answer"}});
  EXPECT_EQ(after.value("outcome", ""), "completed") << after.dump();
}

}  // namespace
}  // namespace db_client::testing

namespace db_client::testing {
namespace {

using nlohmann::json;

// A TCP port that accepts connections (the kernel completes them) and never
// says a word: a connect to it waits for its whole timeout.
class SilentPort {
 public:
  // Binds the loopback address with port 0, so the kernel picks a free port, and getsockname reads
  // that port back. If any step fails, port_ stays 0, which the test's ASSERT_GT catches.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // Nothing ever calls accept. The kernel completes connections into the backlog of 16, so a
    // client's connect succeeds and then no bytes ever come.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Finds a connection button by its label. It gives a null json when there is none, and has_state
// on that gives false.
json connection_button(const json& tree, const std::string& name) {
  for (const json& item : children(RunningClient::find(tree, "db.connections"))) {
    const json button = children(item)[0];
    if (button.value("label", "") == name) return button;
  }
  return nullptr;
}

// Adding a connection to a server that never answers, in the demonstration:
// the window goes on answering, and choosing another connection does not
// wait for the hung one's timeout.
TEST(EndToEnd, AHungConnectHoldsUpNeitherTheWindowNorTheNextChoice) {
  SilentPort silent;
  ASSERT_GT(silent.port(), 0);
  RunningClient client({});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  // The sample's button id is read before the hung connection is added, so choosing it later needs
  // no tree search while the connect is waiting.
  const std::string sample_id =
      connection_button(client.tree(), "Sample \u00b7 chinook").value("id", "");
  ASSERT_FALSE(sample_id.empty());
  const auto act = [&](const std::string& id, const std::string& kind,
                       const std::string& value = {}) {
    json req = {{"op", "action"}, {"id", id}, {"kind", kind}};
    if (!value.empty()) req["value"] = value;
    return client.request(req).value("handled", false);
  };
  ASSERT_TRUE(act("db.new-connection", "default"));
  ASSERT_TRUE(act("db.modal.engine:postgres", "default"));
  ASSERT_TRUE(act("db.modal.field:name", "set_value", "Silent"));
  ASSERT_TRUE(act("db.modal.field:host", "set_value", "127.0.0.1"));
  ASSERT_TRUE(act("db.modal.field:port", "set_value", std::to_string(silent.port())));
  ASSERT_TRUE(act("db.modal.field:database", "set_value", "nowhere"));
  ASSERT_TRUE(act("db.modal.field:user", "set_value", "nobody"));
  // Times only the save action. It must return while the connect to the silent port is still
  // waiting.
  const auto saved = std::chrono::steady_clock::now();
  ASSERT_TRUE(act("db.modal.save", "default"));
  // The save answered without waiting for the server (10 s connect timeout).
  EXPECT_LT(std::chrono::steady_clock::now() - saved, std::chrono::seconds(2));

  // A save connects first: while that connect waits, the dialog says so and
  // the tree keeps answering.
  auto slowest = std::chrono::steady_clock::duration::zero();
  bool connecting = false;
  // Ten tree reads about 50 ms apart. The loop keeps the slowest read and notes whether the dialog
  // message ever read "Connecting…".
  for (int i = 0; i < 10; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    const json tree = client.tree();
    slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    const json message = RunningClient::find(tree, "db.modal.message");
    connecting =
        connecting || (!message.is_null() && message.value("label", "") == "Connecting\u2026");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(connecting);
  // A window blocked on the connect would take seconds; one that never
  // waits answers in well under one (the benchmark reports the figure).
  EXPECT_LT(slowest, std::chrono::seconds(1));

  // The user gives up on it and chooses another connection.
  const auto chosen = std::chrono::steady_clock::now();
  // Cancels the dialog and chooses the sample right away, while the silent connect is still
  // waiting.
  ASSERT_TRUE(act("db.modal.cancel", "default"));
  ASSERT_TRUE(act(sample_id, "default"));
  bool sample_open = false;
  // Polls for up to 8 seconds until the sample is selected and no longer busy. The check below
  // then requires under 5 seconds, short of the 10-second connect timeout.
  while (!sample_open && std::chrono::steady_clock::now() - chosen < std::chrono::seconds(8)) {
    const json button = connection_button(client.tree(), "Sample \u00b7 chinook");
    sample_open = has_state(button, "selected") && !has_state(button, "busy");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(sample_open);
  EXPECT_LT(std::chrono::steady_clock::now() - chosen, std::chrono::seconds(5))
      << "the hung connect's 10 s timeout was waited for";
}

}  // namespace
}  // namespace db_client::testing

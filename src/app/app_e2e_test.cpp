// End-to-end tests: the real db-client binary under SDL's offscreen driver,
// driven through its automation endpoint.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/e2e_support.h"

namespace db_client::testing {
namespace {

using nlohmann::json;

std::vector<json> children(const json& node) {
  if (!node.is_object() || !node.contains("children")) return {};
  return node["children"].get<std::vector<json>>();
}

bool has_state(const json& node, const std::string& state) {
  if (!node.is_object() || !node.contains("states")) return false;
  for (const auto& s : node["states"]) {
    if (s == state) return true;
  }
  return false;
}

std::string status_label(const json& tree) {
  auto status = RunningClient::find(tree, "db.status");
  return status.is_null() ? "" : status.value("label", "");
}

TEST(EndToEnd, DemoStartShowsSampleCatalogAndDemoResult) {
  RunningClient client({});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const json tree = client.tree();
  const auto connections = children(RunningClient::find(tree, "db.connections"));
  ASSERT_EQ(connections.size(), 3u);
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
  EXPECT_FALSE(RunningClient::find(tree, std::string("db.table:main") + '\0' + "tracks").is_null());

  const auto results = RunningClient::find(tree, "db.query-results");
  ASSERT_FALSE(results.is_null());
  EXPECT_TRUE(std::regex_match(results.value("value", ""),
                               std::regex("8 rows \u00b7 [0-9]+\\.[0-9] ms")))
      << results.value("value", "");
  EXPECT_EQ(client.quit(), 0);
}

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
  client.request({{"op", "key"}, {"key", "Return"}, {"mods", {"ctrl"}}});
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    return status_label(tree).find("1 rows affected") != std::string::npos;
  })) << status_label(client.tree());
}

TEST(EndToEnd, DataTabPresetShowsTracks) {
  RunningClient client({}, {{"DB_CLIENT_TABLE", "tracks"}, {"DB_CLIENT_TAB", "data"}});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const json tree = client.tree();
  EXPECT_TRUE(has_state(RunningClient::find(tree, "db.tab:data"), "selected"));
  EXPECT_EQ(RunningClient::find(tree, "db.tab-panel").value("label", ""), "Data");
}

TEST(EndToEnd, EmptyModeAddsSqliteConnectionThroughTheDialog) {
  RunningClient client({"--empty"});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const std::string db = client.doc_dir() + "/../e2e.db";
  const auto act = [&](const std::string& id, const std::string& kind, const std::string& value = {}) {
    json req = {{"op", "action"}, {"id", id}, {"kind", kind}};
    if (!value.empty()) req["value"] = value;
    return client.request(req).value("handled", false);
  };
  ASSERT_TRUE(act("db.new-connection", "default"));
  ASSERT_TRUE(client.settle());
  const json dialog = client.tree();
  ASSERT_EQ(dialog.value("role", ""), "dialog") << dialog.dump();
  ASSERT_TRUE(act("db.modal.engine:sqlite", "default"));
  ASSERT_TRUE(act("db.modal.field:name", "set_value", "Local file"));
  ASSERT_TRUE(act("db.modal.field:file-path", "set_value", db));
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
  const std::string cid = children(connections[0])[0].value("id", "").substr(14);
  const json payload = {{"RunQuery", {{"connection_id", cid}, {"sql", "SELECT 42 AS answer"}}}};
  json start = client.request({{"op", "start_operation"},
                               {"mode", 1},
                               {"kind", "db_client.operation"},
                               {"payload", payload.dump()}});
  ASSERT_TRUE(start.value("ok", false)) << start.dump();
  ASSERT_EQ(start.value("result", ""), "pending") << start.dump();
  const std::string id = start.value("id", "");
  std::string result;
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
  for (int i = 0; i < 200; ++i) {
    poll = client.request({{"op", "poll_operation"}, {"id", start.value("id", "")}, {"cancel", false}});
    if (poll.value("result", "") != "nothing") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(poll.value("result", ""), "failed");
  EXPECT_EQ(poll.value("code", ""), "db_client.operation_failed");
  EXPECT_NE(poll.value("message", "").find("no such table"), std::string::npos) << poll.dump();
}

}  // namespace
}  // namespace db_client::testing

// A whole task with key and text events only, through the automation
// socket: add and connect a SQLite database, open a table's rows, run a
// query, copy a cell, save the query and export the result. Nothing here
// presses, points or sends an accessibility action; the tree is only read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/e2e_support.h"

namespace db_client {
namespace {

using nlohmann::json;
using testing::RunningClient;

// The control id of the node that has the keyboard, or "" without one.
std::string focused_id(const json& node) {
  if (!node.is_object()) return {};
  if (node.contains("states")) {
    for (const auto& s : node["states"]) {
      if (s == "focused") return node.value("id", "");
    }
  }
  if (node.contains("children")) {
    for (const auto& child : node["children"]) {
      std::string found = focused_id(child);
      if (!found.empty()) return found;
    }
  }
  return {};
}

std::string status_of(const json& tree) {
  const json status = RunningClient::find(tree, "db.status");
  return status.is_null() ? "" : status.value("label", "");
}

TEST(EndToEndKeyboard, WholeTaskWithKeysAndTextOnly) {
  char tmpl[] = "/tmp/dbc-keys.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string db = dir + "/music.db";
  const std::string csv = dir + "/names.csv";
  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle,
                           "CREATE TABLE tracks(id INTEGER PRIMARY KEY, name TEXT);"
                           "INSERT INTO tracks(name) VALUES ('Blue'), ('Green'), ('Red');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
  }
  RunningClient client({"--empty"}, {{"VUMO_PICK_PATH", csv}});
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(client.settle());
  const auto key = [&](const char* name, std::vector<std::string> mods = {}) {
    const json answer = client.request({{"op", "key"}, {"key", name}, {"mods", mods}});
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    EXPECT_TRUE(client.settle());
  };
  const auto text = [&](const std::string& typed) {
    client.request({{"op", "text"}, {"text", typed}});
    EXPECT_TRUE(client.settle());
  };
  // F6 until the keyboard is on `id` (at most once round the regions).
  const auto f6_to = [&](const std::string& id) {
    for (int i = 0; i < 10; ++i) {
      if (focused_id(client.tree()) == id) return true;
      key("F6");
    }
    return focused_id(client.tree()) == id;
  };

  // Add the database: Control+N, Alt+Left picks SQLite, Tab to the file
  // path, Enter saves and connects.
  key("N", {"ctrl"});
  ASSERT_EQ(client.tree().value("role", ""), "dialog");
  key("Left", {"alt"});
  key("Tab");
  text(db);
  key("Return");
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    const json list = RunningClient::find(tree, "db.connections");
    return list.contains("children") && list["children"].size() == 1 &&
           RunningClient::find(tree, "db.schema:main").is_object();
  })) << client.tree().dump();

  // The tree: onto "main", down to its table, Enter selects it; Control+2
  // shows its rows.
  ASSERT_TRUE(f6_to("db.schema-tree")) << client.tree().dump();
  key("Home");
  EXPECT_EQ(focused_id(client.tree()), "db.schema:main");
  key("Down");
  std::string table_id = "db.table:main";
  table_id.push_back('\0');
  table_id += "tracks";
  EXPECT_EQ(focused_id(client.tree()), table_id);
  key("Return");
  key("2", {"ctrl"});
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    const json rows = RunningClient::find(tree, "db.data-results");
    return rows.is_object() && rows.contains("children") && rows["children"].size() == 4;
  })) << client.tree().dump();

  // A query in the editor, run with Control+Enter.
  key("1", {"ctrl"});
  ASSERT_TRUE(f6_to("db.editor.sql")) << client.tree().dump();
  key("A", {"ctrl"});
  text("SELECT name FROM tracks ORDER BY id DESC");
  key("Return", {"ctrl"});
  ASSERT_TRUE(client.wait_for([](const json& tree) {
    return RunningClient::find(tree, "db.query-results").value("value", "").starts_with("3 rows");
  })) << client.tree().dump();

  // Control+Tab leaves the editor for the grid; Up (onto the first row)
  // and Control+C copy the first cell.
  key("Tab", {"ctrl"});
  EXPECT_EQ(focused_id(client.tree()), "db.query-results");
  key("Up");
  key("C", {"ctrl"});
  EXPECT_NE(status_of(client.tree()).find("Copied 1 row"), std::string::npos)
      << status_of(client.tree());
  const json first_row = RunningClient::find(client.tree(), "db.query-results")["children"][1];
  EXPECT_EQ(first_row["children"][0].value("label", ""), "Red");
  EXPECT_EQ(first_row["children"][0]["states"], json({"focused", "selected"}));

  // Save the query and export the result through the command palette.
  key("K", {"ctrl"});
  text("save");
  key("Return");
  key("A", {"ctrl"});
  text("Names");
  key("Return");
  const json document = client.request({{"op", "document"}});
  ASSERT_EQ(document["document"]["saved_queries"].size(), 1u) << document.dump();
  EXPECT_EQ(document["document"]["saved_queries"][0]["name"], "Names");
  EXPECT_EQ(document["document"]["saved_queries"][0]["sql"],
            "SELECT name FROM tracks ORDER BY id DESC");
  key("K", {"ctrl"});
  text("export csv");
  key("Return");
  ASSERT_TRUE(client.wait_for([&](const json& tree) {
    return status_of(tree).find("Exported 3 rows") != std::string::npos;
  })) << status_of(client.tree());
  std::ifstream file(csv);
  std::stringstream written;
  written << file.rdbuf();
  EXPECT_TRUE(written.str().starts_with("\"name\"")) << written.str();
  EXPECT_LT(written.str().find("\"Red\""), written.str().find("\"Blue\""));
  EXPECT_EQ(client.quit(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace db_client

/*
 * Checks parsing of command-line arguments and matching against saved entries through the two
 * public functions. One table of server addresses covers the schemes, percent-decoding, IPv6
 * brackets, default ports and suggested names. Another table of refused arguments checks each
 * message's start and that the password never appears in any message. The file test creates a real
 * empty SQLite file in a per-process temp folder and uses its config and a server config to
 * exercise find_same_target.
 */
#include "app/open_argument.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace db_client {
namespace {

TEST(OpenArgument, ServerAddresses) {
  const struct {
    std::string argument;
    EngineKind engine;
    std::string host;
    std::uint16_t port;
    std::string database, user, name;
  } cases[] = {
      {"postgresql://ann@db.example:6543/sales", EngineKind::PostgreSQL, "db.example", 6543,
       "sales", "ann", "sales @ db.example"},
      {"postgres://db.example/sales", EngineKind::PostgreSQL, "db.example", 5432, "sales", "",
       "sales @ db.example"},
      {"mysql://app@127.0.0.1/shop", EngineKind::MySQL, "127.0.0.1", 3306, "shop", "app",
       "shop @ 127.0.0.1"},
      {"mariadb://[::1]:3307/", EngineKind::MySQL, "::1", 3307, "", "", "::1"},
      {"postgresql://j%C3%BCrgen@h/my%20db", EngineKind::PostgreSQL, "h", 5432, "my db",
       "j\xc3\xbcrgen", "my db @ h"},
      {"postgresql:///local", EngineKind::PostgreSQL, "", 5432, "local", "", "local @ localhost"},
  };
  // Every accepted address must leave the password empty; only the parsed fields and the suggested
  // name are filled.
  for (const auto& c : cases) {
    auto config = connection_from_argument(c.argument);
    ASSERT_TRUE(config) << c.argument << ": " << config.error();
    EXPECT_EQ(config->engine, c.engine) << c.argument;
    EXPECT_EQ(config->host, c.host) << c.argument;
    EXPECT_EQ(config->port, c.port) << c.argument;
    EXPECT_EQ(config->database, c.database) << c.argument;
    EXPECT_EQ(config->user, c.user) << c.argument;
    EXPECT_EQ(config->name, c.name) << c.argument;
    EXPECT_EQ(config->password, "");
  }
}

TEST(OpenArgument, RefusedArguments) {
  const struct {
    std::string argument;
    std::string message_start;
  } cases[] = {
      {"postgresql://ann:s3cret@db/sales", "The address contains a password. It is refused"},
      {"mysql://:pw@db/shop", "The address contains a password."},
      {"postgresql://db:99999/x", "The port in the address must be a number from 1 to 65535."},
      {"postgresql://db:0/x", "The port in the address must be a number from 1 to 65535."},
      {"postgresql://db:54x/x", "The port in the address must be a number from 1 to 65535."},
      {"postgresql://db/x?sslmode=disable", "Options in the address are not supported"},
      {"postgresql://db%20host=evil/x", "The host may not contain spaces"},
      {"postgresql://db/x%27y", "The database name may not contain quotes"},
      {"postgresql://db/a/b", "The address names more than one database"},
      {"postgresql://db/%2", "The address has a '%' that is not followed by two hex digits."},
      {"mysql://[::1/x", "The address has an unclosed '['."},
      {"http://example.com/x.db", "Database Client opens postgresql://"},
      {"/nonexistent-dir/music.sqlite", "There is no file at /nonexistent-dir/music.sqlite"},
  };
  for (const auto& c : cases) {
    auto config = connection_from_argument(c.argument);
    ASSERT_FALSE(config) << c.argument;
    EXPECT_TRUE(config.error().starts_with(c.message_start))
        << c.argument << ": " << config.error();
    // Applied to every refused case, not only the password ones, so no message may echo the
    // secret.
    EXPECT_EQ(config.error().find("s3cret"), std::string::npos) << "the password is never echoed";
  }
}

TEST(OpenArgument, FilesAndTheSameTarget) {
  const auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("dbc_open_argument_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // An empty file is enough: only existence and not being a folder are checked, and the file is
  // never opened here.
  std::ofstream(dir / "music.sqlite").flush();
  auto file = connection_from_argument((dir / "music.sqlite").string());
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->engine, EngineKind::SQLite);
  EXPECT_EQ(file->file_path, (dir / "music.sqlite").string());
  EXPECT_EQ(file->name, "music");
  EXPECT_FALSE(file->create_file) << "a file from the command line is opened, never created";
  // The folder itself is refused because a directory is not a database file.
  EXPECT_FALSE(connection_from_argument(dir.string()));

  ConnectionConfig server = *connection_from_argument("postgresql://ann@db/sales");
  std::vector<ConnectionConfig> entries{*file, server};
  // With port 0 stored, the explicit ":5432" address below must still match entry 1.
  entries[1].port = 0;  // stored as "the engine's default"
  EXPECT_EQ(find_same_target(entries, *file), 0u);
  EXPECT_EQ(find_same_target(entries, *connection_from_argument("postgres://ann@db:5432/sales")),
            1u);
  // A different user, or a different engine with the same host, database and user, is not the same
  // target.
  EXPECT_EQ(find_same_target(entries, *connection_from_argument("postgresql://bob@db/sales")),
            std::nullopt);
  EXPECT_EQ(find_same_target(entries, *connection_from_argument("mysql://ann@db/sales")),
            std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace db_client

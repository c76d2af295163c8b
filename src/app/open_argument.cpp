// app/open_argument.cpp — command-line files and server addresses.
#include "app/open_argument.h"

#include <filesystem>
#include <system_error>

#include "views/connection_dialog.h"

namespace db_client {
namespace {

struct Scheme {
  std::string_view prefix;
  EngineKind engine;
};
// The scheme prefixes are tried in this order, and the first that starts the argument picks the
// engine; postgres and mariadb are aliases.
constexpr Scheme SCHEMES[] = {{"postgresql://", EngineKind::PostgreSQL},
                              {"postgres://", EngineKind::PostgreSQL},
                              {"mysql://", EngineKind::MySQL},
                              {"mariadb://", EngineKind::MySQL}};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%XY" pair becomes one byte and every other character is copied, so "my%20db" gives "my
// db". A '%' without two hex digits after it fails the whole text.
Result<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // i + 2 must be a valid index; "%2" at the end (i=0, size 2) fails here instead of reading
    // past the text.
    if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) {
      return fail("The address has a '%' that is not followed by two hex digits.");
    }
    out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
    i += 2;
  }
  return out;
}

Result<ConnectionConfig> from_address(EngineKind engine, std::string_view rest) {
  ConnectionConfig config;
  config.engine = engine;
  // Any '?' is refused before parsing, and the error quotes the option text from '?' onward.
  if (const auto query = rest.find('?'); query != std::string_view::npos) {
    return fail("Options in the address are not supported (" + std::string(rest.substr(query)) +
                "): set them in the connection's settings.");
  }
  std::string_view authority = rest;
  std::string_view path;
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  // The last '@' separates the user. Any raw ':' in the user part refuses the address, and the
  // message never repeats the user part.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (userinfo.find(':') != std::string_view::npos) {
      return fail(
          "The address contains a password. It is refused: every user of this machine can read "
          "a program's command line. Leave it out; Database Client asks for the password.");
    }
    auto user = percent_decoded(userinfo);
    if (!user) return std::unexpected(user.error());
    config.user = std::move(*user);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host keeps its colons: "[::1]:3307" gives host "::1" and port "3307". After
  // ']' only ":port" or nothing is allowed.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("The address has an unclosed '['.");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("The address has text after its IPv6 host.");
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  auto decoded_host = percent_decoded(host);
  if (!decoded_host) return std::unexpected(decoded_host.error());
  config.host = std::move(*decoded_host);
  config.port = default_port(engine);
  if (!port.empty()) {
    const auto parsed = parse_port(port);
    // A zero port is refused, as is one with a leading '+' or one that parse_port rejects; "99999"
    // and "54x" are refused this way.
    if (!parsed || *parsed == 0 || port.starts_with('+')) {
      return fail("The port in the address must be a number from 1 to 65535.");
    }
    config.port = *parsed;
  }
  // After the first '/', any further '/' means a second path segment, so "db/a/b" is refused.
  if (path.find('/') != std::string_view::npos) {
    return fail("The address names more than one database ('/' after the database name).");
  }
  auto database = percent_decoded(path);
  if (!database) return std::unexpected(database.error());
  config.database = std::move(*database);
  return config;
}

}  // namespace

Result<ConnectionConfig> connection_from_argument(std::string_view argument) {
  ConnectionConfig config;
  bool matched = false;
  for (const Scheme& scheme : SCHEMES) {
    if (!argument.starts_with(scheme.prefix)) continue;
    auto parsed = from_address(scheme.engine, argument.substr(scheme.prefix.size()));
    if (!parsed) return std::unexpected(parsed.error());
    config = std::move(*parsed);
    matched = true;
    break;
  }
  if (!matched) {
    if (const auto colon = argument.find("://"); colon != std::string_view::npos) {
      return fail(
          "Database Client opens postgresql://, mysql:// and mariadb:// addresses and "
          "SQLite files, not " +
          std::string(argument.substr(0, colon + 3)) + " addresses.");
    }
    config.engine = EngineKind::SQLite;
    config.file_path = expand_user_path(argument);
    std::error_code error;
    // The error_code overload keeps a failing status call from throwing; a path that cannot be
    // examined then reads as not existing.
    const auto status = std::filesystem::status(config.file_path, error);
    if (!std::filesystem::exists(status)) return fail("There is no file at " + config.file_path);
    if (std::filesystem::is_directory(status)) {
      return fail(config.file_path + " is a folder, not a database file.");
    }
  }
  // A fresh random id every time, so the same argument opened twice yields two distinct ids.
  config.id = Uuid::random();
  config.name =
      suggested_connection_name(config.engine, config.host, config.database, config.file_path);
  if (auto problem = find_field_problem(config)) return fail(std::move(problem->message));
  return config;
}

std::optional<std::size_t> find_same_target(const std::vector<ConnectionConfig>& entries,
                                            const ConnectionConfig& wanted) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ConnectionConfig& e = entries[i];
    // Sample entries and other engines never match. SQLite compares file paths as exact strings.
    if (e.is_sample || e.engine != wanted.engine) continue;
    if (wanted.engine == EngineKind::SQLite) {
      if (e.file_path == wanted.file_path) return i;
      continue;
    }
    // A stored port of 0 stands for the engine's default, so it matches an address giving 5432
    // explicitly or none at all.
    const std::uint16_t port = e.port == 0 ? default_port(e.engine) : e.port;
    if (e.host == wanted.host && port == wanted.port && e.database == wanted.database &&
        e.user == wanted.user) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace db_client

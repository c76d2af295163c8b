// engines/connection_config.cpp — the input checks every connection passes
// before an engine sees it, and the suggested name of a new connection.
//
// The checks run twice: in the dialog, so the user reads what is wrong
// beside the field, and again when connecting, because an entry of the
// shared document may have been written by another participant's program.
#include "engines/connection_config.h"

#include <algorithm>

namespace db_client {
namespace {

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':' || c == '%';
}

std::optional<std::string> host_problem(EngineKind engine, std::string_view host) {
  if (host.empty()) return std::nullopt;  // localhost
  if (has_control(host)) return "The host may not contain control characters.";
  // libpq takes a directory as the place of the server's Unix socket; a
  // comma would start a second host.
  if (engine == EngineKind::PostgreSQL && host.front() == '/') {
    if (host.find(',') != std::string_view::npos) {
      return "The socket directory may not contain a comma.";
    }
    return std::nullopt;
  }
  if (host.find_first_of(" \t") != std::string_view::npos) {
    return "The host may not contain spaces: give one host name or IP address.";
  }
  if (host.find('=') != std::string_view::npos) {
    return "The host is a host name or an IP address, not connection options ('=').";
  }
  if (host.front() == '-' || !std::all_of(host.begin(), host.end(), is_host_char)) {
    return "The host may contain only letters, digits, '.', '-', '_' and ':' (an IPv6 "
           "address).";
  }
  return std::nullopt;
}

std::optional<FieldProblem> find_engine_field_problem(const ConnectionConfig& config) {
  if (config.engine == EngineKind::SQLite) {
    if (config.file_path.empty()) {
      return FieldProblem{ConfigField::FilePath, "Choose a SQLite database file."};
    }
    if (has_control(config.file_path)) {
      return FieldProblem{ConfigField::FilePath,
                          "The file path may not contain control characters."};
    }
    return std::nullopt;
  }
  if (auto problem = host_problem(config.engine, config.host)) {
    return FieldProblem{ConfigField::Host, std::move(*problem)};
  }
  if (has_control(config.database) ||
      config.database.find_first_of("'\"`\\") != std::string::npos) {
    return FieldProblem{ConfigField::Database,
                        "The database name may not contain quotes, backslashes or control "
                        "characters."};
  }
  if (has_control(config.user)) {
    return FieldProblem{ConfigField::User, "The user name may not contain control characters."};
  }
  if (config.password.find('\0') != std::string::npos) {
    return FieldProblem{ConfigField::Password, "The password may not contain a NUL character."};
  }
  return std::nullopt;
}

}  // namespace

std::optional<FieldProblem> find_field_problem(const ConnectionConfig& config) {
  auto problem = find_engine_field_problem(config);
  // The name is only shown, and may have been derived from a faulty field:
  // that field is the one to mend.
  if (!problem && has_control(config.name)) {
    problem = FieldProblem{ConfigField::Name, "The name may not contain control characters."};
  }
  return problem;
}

std::string suggested_connection_name(EngineKind engine, std::string_view host,
                                      std::string_view database, std::string_view file_path) {
  if (engine == EngineKind::SQLite) {
    std::string_view name = file_path;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
      name.remove_prefix(slash + 1);
    }
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
      name = name.substr(0, dot);
    }
    return std::string(name);
  }
  const std::string where = host.empty() ? std::string("localhost") : std::string(host);
  if (database.empty()) return where;
  return std::string(database) + " @ " + where;
}

}  // namespace db_client

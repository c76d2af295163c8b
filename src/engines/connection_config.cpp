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
  if (has_control(config.tls_ca_file)) {
    return FieldProblem{ConfigField::TlsCaFile,
                        "The CA file path may not contain control characters."};
  }
  if (config.ssh_host.empty()) return std::nullopt;
  // The tunnel's fields reach ssh's command line: none may read as an
  // option (a leading '-') or carry a second word.
  if (auto problem = host_problem(EngineKind::MySQL, config.ssh_host)) {
    std::string text = std::move(*problem);
    text.replace(0, 8, "The SSH host");  // "The host" → "The SSH host"
    return FieldProblem{ConfigField::SshHost, std::move(text)};
  }
  if (!config.ssh_user.empty() &&
      (config.ssh_user.front() == '-' ||
       !std::all_of(config.ssh_user.begin(), config.ssh_user.end(), [](char c) {
         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || c == '_' || c == '$';
       }))) {
    return FieldProblem{ConfigField::SshUser,
                        "The SSH user may contain only letters, digits, '.', '-' and '_'."};
  }
  if (has_control(config.ssh_key_file)) {
    return FieldProblem{ConfigField::SshKeyFile,
                        "The key file path may not contain control characters."};
  }
  // The tunnel ends on this machine: a certificate can name the server's
  // host only where the engine can say which name it expects.
  if (config.engine == EngineKind::MySQL && config.tls_mode == TlsMode::VerifyFull) {
    return FieldProblem{ConfigField::SshHost,
                        "Verify full cannot check the server's name through an SSH tunnel "
                        "for MySQL; choose Verify CA."};
  }
  return std::nullopt;
}

}  // namespace

std::string_view tls_mode_key(TlsMode mode) {
  switch (mode) {
    case TlsMode::Off:
      return "off";
    case TlsMode::Prefer:
      return "prefer";
    case TlsMode::Require:
      return "require";
    case TlsMode::VerifyCa:
      return "verify-ca";
    case TlsMode::VerifyFull:
      return "verify-full";
  }
  return "prefer";
}

TlsMode parse_tls_mode(std::string_view key) {
  for (TlsMode mode : {TlsMode::Off, TlsMode::Require, TlsMode::VerifyCa, TlsMode::VerifyFull}) {
    if (tls_mode_key(mode) == key) return mode;
  }
  return TlsMode::Prefer;
}

std::string_view tls_mode_label(TlsMode mode) {
  switch (mode) {
    case TlsMode::Off:
      return "Off";
    case TlsMode::Prefer:
      return "Prefer";
    case TlsMode::Require:
      return "Require";
    case TlsMode::VerifyCa:
      return "Verify CA";
    case TlsMode::VerifyFull:
      return "Verify full";
  }
  return "Prefer";
}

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

// host/doc/owned_logs.cpp — the record of the logs this machine's user started.
#include "host/doc/owned_logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/doc/crdt.h"

namespace vumo_ui::persist {

namespace fs = std::filesystem;

namespace {

// Returns the file's first line with trailing spaces and carriage returns removed; a missing or
// unreadable file gives an empty string, which plain_word rejects.
std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// Records split fields on whitespace, so an id containing a space, tab, newline or NUL would shift
// the fields of its line.
bool plain_word(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\0') return false;
  }
  return true;
}

std::string user_tag() {
  return std::to_string(::getuid());
}

}  // namespace

std::string machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id = first_line(path);
    if (plain_word(id)) return id;
  }
  // The zeroed buffer and size minus one keep the name NUL-terminated even when gethostname
  // truncates it.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && plain_word(host))
    return std::string("host:") + host;
  return "unknown-machine";
}

OwnedLogs::OwnedLogs(fs::path state_folder, const fs::path& document_folder) {
  // An empty state folder leaves record_ empty, which disables names() and add().
  if (state_folder.empty()) return;
  std::error_code ec;
  fs::path absolute = fs::absolute(document_folder, ec);
  // When the absolute path cannot be formed, the given path is hashed as it is.
  if (ec) absolute = document_folder;
  absolute = absolute.lexically_normal();
  std::string key = absolute.string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  doc::ChangeHash digest = doc::sha256(key);
  record_ = std::move(state_folder) / ("logs-" + doc::to_hex(digest).substr(0, 32));
}

std::vector<std::string> OwnedLogs::names() const {
  std::vector<std::string> out;
  if (record_.empty()) return out;
  std::ifstream in(record_);
  const std::string machine = machine_id();
  const std::string user = user_tag();
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string line_machine, line_user, name;
    // Lines with fewer than three fields are skipped.
    if (!(fields >> line_machine >> line_user >> name)) continue;
    if (line_machine != machine || line_user != user) continue;
    // A repeated name keeps its first position, so the order stays oldest first.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

base::Result<void> OwnedLogs::add(const std::string& log_name) const {
  if (record_.empty()) return {};
  std::error_code ec;
  fs::create_directories(record_.parent_path(), ec);
  if (ec)
    return std::unexpected("cannot create " + record_.parent_path().string() + ": " + ec.message());
  int fd = ::open(record_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected("cannot open " + record_.string() + ": " + std::strerror(errno));
  const std::string line = machine_id() + " " + user_tag() + " " + log_name + "\n";
  // A short write counts as failure, and fsync makes the line durable before success is returned.
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            ::fsync(fd) == 0;
  // errno is read before close, which could change it.
  std::string error = ok ? std::string() : std::strerror(errno);
  ::close(fd);
  if (!ok) return std::unexpected("cannot write " + record_.string() + ": " + error);
  return {};
}

}  // namespace vumo_ui::persist

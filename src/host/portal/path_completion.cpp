// host/portal/path_completion.cpp — Tab completion of file paths.
#include "host/portal/path_completion.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vumo_ui {
namespace {

// Only "~" on its own or "~/..." is expanded, so "~user" stays as typed; an unset or empty HOME
// also leaves the text unchanged. Example: HOME=/home/a turns "~/doc" into "/home/a/doc".
std::string expand_home(std::string_view typed) {
  if (typed == "~" || typed.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + std::string(typed.substr(1));
  }
  return std::string(typed);
}

struct Split {
  // Keeping the trailing '/' lets complete_path put the folder back in front of a completed name
  // unchanged.
  std::string folder;  // as typed, with its '/'; empty for the current folder
  std::string stem;    // what the name starts with
};

Split split(const std::string& path) {
  const auto slash = path.rfind('/');
  // Example: "/tmp/mu" splits into "/tmp/" and "mu"; "/tmp/" gives an empty stem, which every name
  // starts with.
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Every matching name, unsorted and unlimited.
std::vector<std::string> matches(const Split& at) {
  std::vector<std::string> out;
  std::error_code error;
  const std::filesystem::path folder = at.folder.empty() ? "." : at.folder;
  // The error_code forms never throw: a missing or unreadable folder ends the loop and yields no
  // names.
  std::filesystem::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(at.stem)) continue;
    if (name.starts_with('.') && !at.stem.starts_with('.')) continue;
    std::error_code kind_error;
    // A failed type check counts as not a folder, so the name is kept without '/'.
    if (it->is_directory(kind_error)) name.push_back('/');
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace

std::vector<std::string> path_candidates(std::string_view typed, std::size_t limit) {
  std::vector<std::string> names = matches(split(expand_home(typed)));
  // Sorting before truncating keeps the alphabetically first names when there are more than
  // `limit`.
  std::sort(names.begin(), names.end());
  if (names.size() > limit) names.resize(limit);
  return names;
}

std::string complete_path(std::string_view typed) {
  const std::string path = expand_home(typed);
  const Split at = split(path);
  const std::vector<std::string> names = matches(at);
  if (names.empty()) return path;
  // The common prefix only shrinks: "music.db" against "music.sqlite" stops at index 6, leaving
  // "music.".
  std::string common = names.front();
  for (const std::string& name : names) {
    std::size_t n = 0;
    while (n < common.size() && n < name.size() && common[n] == name[n]) ++n;
    common.resize(n);
  }
  // A folder's '/' is only certain once it is the one match.
  if (names.size() > 1 && common.ends_with('/')) common.pop_back();
  // The folder part comes from the expanded text, so a leading "~/" never survives completion.
  return at.folder + common;
}

}  // namespace vumo_ui

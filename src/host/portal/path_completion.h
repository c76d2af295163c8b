// host/portal/path_completion.h
//
// Completing a typed file path against the file system, for the in-window
// file prompt: Tab extends the path by what every matching name shares.
// Reads one folder per call (on the UI thread: local folders only are
// expected to answer at once).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vumo_ui {

// The names in the folder `typed` names (up to its last '/', the current
// folder without one) that start with the rest, sorted, folders with a
// trailing '/'. Names starting with '.' only when the rest does. A leading
// "~/" stands for $HOME. At most `limit` names.
[[nodiscard]] std::vector<std::string> path_candidates(std::string_view typed, std::size_t limit);

// `typed` (with "~/" expanded) extended by the longest prefix every
// candidate shares; a single folder also gets its '/'. `typed` unchanged
// (but expanded) when nothing matches.
[[nodiscard]] std::string complete_path(std::string_view typed);

}  // namespace vumo_ui

// host/ui/code_editor_commands.cpp — the code editor's find and replace,
// line commands (comment, indent, duplicate) and bracket matching. Each
// change is one undoable edit through replace(), so a bound source sees one
// splice per command.
#include <algorithm>

#include "host/ui/code_editor.h"
#include "host/ui/utf8_edit.h"

namespace vumo_ui {

namespace {

// Indenting inserts this step before each non-blank line; outdenting removes at most as many
// leading spaces as it holds.
constexpr std::string_view INDENT_STEP = "  ";
// Commenting inserts this followed by one space; uncommenting removes it and at most one following
// space.
constexpr std::string_view COMMENT = "--";
// Bracket matching looks this far from the caret, so a frame never scans a
// huge text.
constexpr std::size_t BRACKET_REACH = 200000;

// Counts the leading bytes that utf8::space_byte accepts; a line made only of such bytes, or an
// empty one, has an indentation equal to its size.
std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && utf8::space_byte(line[n])) ++n;
  return n;
}

bool blank(std::string_view line) {
  return indentation(line) == line.size();
}

// The lines of `block` (split at '\n', the last one without it).
std::vector<std::string_view> split_lines(std::string_view block) {
  // An empty block still yields one empty line, and "a\nb\n" yields "a", "b" and "", so there is
  // one entry per line of [line_start(first), line_end(last)). replace_lines relies on that count.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = block.find('\n', start);
    out.push_back(block.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace

// ---- Find and replace --------------------------------------------------------------

void CodeEditor::open_find(bool replace) {
  // A selection that already covers a match of the open bar is not taken as a query, so Ctrl+H on
  // a found match keeps the query.
  std::optional<std::string> seed;
  const std::string selected = selected_text();
  // A selection seeds the query, unless it is a match of the open bar's
  // (Ctrl+H then goes on to the replace field).
  const bool on_match = find_.is_open() && current_match() != 0;
  if (!on_match && !selected.empty() && selected.find('\n') == std::string::npos) seed = selected;
  find_.open(replace, seed);
  // A query typed afterwards searches from the selection's start.
  find_origin_ = std::min(caret_, anchor_);
  matches_valid_ = false;
  // Reselects the same bytes with the anchor at the start and the caret at the end, and scrolls
  // them into view.
  if (seed) select_range(std::min(caret_, anchor_), std::max(caret_, anchor_));
}

// Computed lazily and cached until matches_valid_ is cleared; the result is sorted, which the
// lower_bound searches below rely on.
const std::vector<std::pair<std::size_t, std::size_t>>& CodeEditor::matches() const {
  if (!find_.is_open()) {
    // A static empty list lets a reference be returned while the bar is closed.
    static const std::vector<std::pair<std::size_t, std::size_t>> none;
    return none;
  }
  if (!matches_valid_) {
    matches_ = find_matches(text_, find_.query(), find_.options());
    matches_valid_ = true;
  }
  return matches_;
}

void CodeEditor::select_range(std::size_t a, std::size_t b) {
  anchor_ = std::min(a, text_.size());
  caret_ = std::min(b, text_.size());
  // Breaking the merge makes the next typed character start a new undo step instead of joining the
  // previous one.
  can_merge_ = false;
  goal_x_.reset();
  reveal_pending_ = true;
}

std::size_t CodeEditor::current_match() const {
  const auto& found = matches();
  const std::pair<std::size_t, std::size_t> selection{std::min(caret_, anchor_),
                                                      std::max(caret_, anchor_)};
  // Only an exact match counts: with matches (2,5) and (8,11), a selection of (8,11) gives 2, and
  // (8,10) gives 0.
  const auto it = std::lower_bound(found.begin(), found.end(), selection);
  return it != found.end() && *it == selection ? static_cast<std::size_t>(it - found.begin()) + 1
                                               : 0;
}

bool CodeEditor::find_next(bool backwards) {
  const auto& found = matches();
  if (found.empty()) return false;
  const std::size_t a = std::min(caret_, anchor_);
  const std::size_t b = std::max(caret_, anchor_);
  if (backwards) {
    // The last match that starts before the selection.
    auto it = std::lower_bound(found.begin(), found.end(), std::pair{a, std::size_t{0}});
    const auto& target = it == found.begin() ? found.back() : *std::prev(it);
    select_range(target.first, target.second);
    return true;
  }
  // The first match at or after the selection's end (past the selected match).
  const std::size_t from = current_match() != 0 ? b : a;
  auto it = std::lower_bound(found.begin(), found.end(), std::pair{from, std::size_t{0}});
  const auto& target = it == found.end() ? found.front() : *it;
  select_range(target.first, target.second);
  return true;
}

bool CodeEditor::replace_next() {
  const std::size_t current = current_match();
  if (current == 0) {
    find_next();
    return false;
  }
  // The structured binding copies the pair, so `a` and `b` keep their values after replace()
  // changes the text.
  const auto [a, b] = matches()[current - 1];
  // Cleared before and after so the replacement is one undo step, merged with neither earlier nor
  // later typing.
  can_merge_ = false;
  replace(a, b, find_.replacement(), EditKind::Other);
  can_merge_ = false;
  // Search on from the end of the replacement.
  const std::size_t after = a + find_.replacement().size();
  const auto& found = matches();
  auto it = std::lower_bound(found.begin(), found.end(), std::pair{after, std::size_t{0}});
  // Wraps to the first match. When none is left, the caret goes just after the replacement.
  if (it == found.end()) it = found.begin();
  if (it != found.end()) {
    select_range(it->first, it->second);
  } else {
    select_range(after, after);
  }
  return true;
}

std::size_t CodeEditor::replace_all() {
  // A copy, since the replace below changes the text the cached list describes.
  const auto found = matches();
  if (found.empty()) return 0;
  // One string spans from the first match's start to the last one's end, keeping the text between
  // matches, so the whole job is one edit. For example, "x a y a" with query "a" and replacement
  // "bb" rewrites [2,7) as "bb y bb".
  const std::size_t a = found.front().first;
  const std::size_t b = found.back().second;
  std::string middle;
  std::size_t at = a;
  for (const auto& [from, to] : found) {
    middle.append(text_, at, from - at);
    middle += find_.replacement();
    at = to;
  }
  can_merge_ = false;
  replace(a, b, middle, EditKind::Other);
  can_merge_ = false;
  return found.size();
}

void CodeEditor::run_find_request(FindRequest request) {
  switch (request) {
    case FindRequest::None:
      return;
    case FindRequest::Search: {
      // The query or options changed: matches are recomputed and the first one at or after
      // find_origin_ is selected, wrapping around. Without any match the selection collapses at
      // the origin.
      matches_valid_ = false;
      const auto& found = matches();
      auto it =
          std::lower_bound(found.begin(), found.end(), std::pair{find_origin_, std::size_t{0}});
      if (it == found.end()) it = found.begin();
      if (it != found.end()) {
        select_range(it->first, it->second);
      } else {
        select_range(find_origin_, find_origin_);
      }
      return;
    }
    case FindRequest::Next:
    case FindRequest::Previous:
      find_next(request == FindRequest::Previous);
      // The origin follows the match reached, so a later change to the query searches on from
      // there.
      find_origin_ = std::min(caret_, anchor_);
      return;
    case FindRequest::Replace:
      replace_next();
      return;
    case FindRequest::ReplaceAll:
      replace_all();
      return;
    case FindRequest::Close:
      matches_valid_ = false;
      return;
  }
}

bool CodeEditor::dismiss_overlay() {
  // The completion list is dismissed before the find bar, one per call.
  if (completion_.is_open()) {
    completion_.close();
    return true;
  }
  if (!find_.is_open()) return false;
  find_.close();
  matches_valid_ = false;
  return true;
}

std::vector<AccessNode> CodeEditor::overlay_accessibility(std::string_view prefix) const {
  std::vector<AccessNode> out;
  if (auto bar = find_.accessibility(prefix, current_match(), matches().size())) {
    out.push_back(std::move(*bar));
  }
  if (auto list = completion_.accessibility(prefix)) out.push_back(std::move(*list));
  return out;
}

bool CodeEditor::overlay_action(std::string_view suffix, ActionKind kind,
                                const std::optional<std::string>& value) {
  // Brings in the bound source's current text first, so the action works on what is shown.
  if (source_ != nullptr) pull();
  // ".completion:" is 12 characters; the rest must be decimal digits, so ".completion:3" accepts
  // item 3. An empty, non-numeric or out-of-range index is refused.
  if (suffix.starts_with(".completion:") && completion_.is_open() && kind == ActionKind::Default) {
    std::size_t index = 0;
    const std::string_view digits = suffix.substr(12);
    if (digits.empty()) return false;
    for (char ch : digits) {
      if (ch < '0' || ch > '9') return false;
      index = index * 10 + static_cast<std::size_t>(ch - '0');
    }
    if (index >= completion_.items().size()) return false;
    completion_.select(index);
    accept_completion();
    return true;
  }
  bool used = false;
  // `used` is set by the bar; only then is its request carried out.
  const FindRequest request = find_.action(suffix, kind, value, used);
  if (used) run_find_request(request);
  return used;
}

// ---- Line commands --------------------------------------------------------------------

std::pair<std::size_t, std::size_t> CodeEditor::selected_lines() const {
  const std::size_t a = std::min(caret_, anchor_);
  const std::size_t b = std::max(caret_, anchor_);
  const std::size_t first = line_of(a);
  std::size_t last = line_of(b);
  if (last > first && b == line_start(last)) --last;
  return {first, last};
}

void CodeEditor::replace_lines(std::size_t first, std::size_t last,
                               const std::vector<LineChange>& lines, bool select) {
  const std::size_t a = line_start(first);
  // line_end stops before the last line's '\n', so that line break is left alone.
  const std::size_t b = line_end(last);
  std::string block;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) block += '\n';
    block += lines[i].text;
  }
  // An unchanged block makes no edit, so no empty undo step is recorded.
  if (std::string_view(text_).substr(a, b - a) == block) return;
  // The caret keeps its place in its line: it moves with a change made
  // before it.
  const std::size_t caret_line = line_of(caret_);
  std::size_t column = caret_ - line_start(caret_line);
  if (caret_line >= first && caret_line <= last) {
    const LineChange& change = lines[caret_line - first];
    if (column >= change.column) {
      const auto moved = static_cast<std::ptrdiff_t>(column) + change.delta;
      column = static_cast<std::size_t>(
          std::max<std::ptrdiff_t>(moved, static_cast<std::ptrdiff_t>(change.column)));
    }
  }
  can_merge_ = false;
  replace(a, b, block, EditKind::Other);
  can_merge_ = false;
  if (select) {
    select_range(a, a + block.size());
    return;
  }
  // Clamped so the caret never lands past its line's end.
  const std::size_t at = std::min(line_start(caret_line) + column, line_end(caret_line));
  select_range(at, at);
}

void CodeEditor::toggle_comment() {
  const auto [first, last] = selected_lines();
  const std::size_t a = line_start(first);
  const auto lines = split_lines(std::string_view(text_).substr(a, line_end(last) - a));
  bool all_commented = true;
  // The smallest indentation of the non-blank lines; it stays npos when every line is blank.
  std::size_t common = std::string::npos;
  for (std::string_view line : lines) {
    if (blank(line)) continue;
    const std::size_t indent = indentation(line);
    common = std::min(common, indent);
    // Any non-blank line without "--" after its indentation means the lines get commented rather
    // than uncommented.
    if (!line.substr(indent).starts_with(COMMENT)) all_commented = false;
  }
  if (common == std::string::npos) return;  // only blank lines
  const std::string marker = std::string(COMMENT) + " ";
  std::vector<LineChange> out;
  for (std::string_view line : lines) {
    LineChange change{std::string(line), 0, 0};
    if (!blank(line)) {
      if (all_commented) {
        change.column = indentation(line);
        std::size_t n = COMMENT.size();
        // Both "-- x" and "--x" become "x"; only one space after the marker is taken.
        if (change.column + n < line.size() && line[change.column + n] == ' ') ++n;
        change.text.erase(change.column, n);
        change.delta = -static_cast<std::ptrdiff_t>(n);
      } else {
        // Inserting at the common indentation keeps the markers in one column even on lines
        // indented deeper; blank lines are left as they are.
        change.column = common;
        change.text.insert(common, marker);
        change.delta = static_cast<std::ptrdiff_t>(marker.size());
      }
    }
    out.push_back(std::move(change));
  }
  // With a selection, the changed lines end up selected; otherwise the caret keeps its place.
  replace_lines(first, last, out, has_selection());
}

void CodeEditor::indent_lines(bool outdent) {
  const auto [first, last] = selected_lines();
  const std::size_t a = line_start(first);
  const auto lines = split_lines(std::string_view(text_).substr(a, line_end(last) - a));
  std::vector<LineChange> out;
  for (std::string_view line : lines) {
    LineChange change{std::string(line), 0, 0};
    // A leading tab counts as one step, else up to two spaces are removed. Outdenting also touches
    // blank lines, while indenting skips them.
    if (outdent) {
      std::size_t n = 0;
      if (!line.empty() && line[0] == '\t') {
        n = 1;
      } else {
        while (n < INDENT_STEP.size() && n < line.size() && line[n] == ' ') ++n;
      }
      change.text.erase(0, n);
      change.delta = -static_cast<std::ptrdiff_t>(n);
    } else if (!blank(line)) {
      change.text.insert(0, INDENT_STEP);
      change.delta = static_cast<std::ptrdiff_t>(INDENT_STEP.size());
    }
    out.push_back(std::move(change));
  }
  replace_lines(first, last, out, has_selection());
}

void CodeEditor::duplicate_lines() {
  const auto [first, last] = selected_lines();
  const std::size_t a = line_start(first);
  const std::size_t b = line_end(last);
  const std::string block = text_.substr(a, b - a);
  // The copy is inserted after the last line, behind a new '\n', so the caret and anchor shift by
  // the block's size plus one. For example, "abc" with the caret at 1 becomes "abc\nabc" with the
  // caret at 5.
  const std::size_t offset = block.size() + 1;
  const std::size_t caret = caret_ + offset;
  const std::size_t anchor = anchor_ + offset;
  can_merge_ = false;
  replace(b, b, "\n" + block, EditKind::Other);
  can_merge_ = false;
  select_range(anchor, caret);
}

// ---- Brackets ---------------------------------------------------------------------------

void CodeEditor::ensure_spans() const {
  if (spans_valid_) return;
  // Outside SQL there are no spans, so quoted() is false and every bracket counts.
  spans_ = language_ == Language::Sql ? highlight_sql(text_) : std::vector<SqlSpan>{};
  spans_valid_ = true;
}

std::optional<std::pair<std::size_t, std::size_t>> CodeEditor::matching_brackets() const {
  static constexpr std::string_view OPEN = "([{";
  static constexpr std::string_view CLOSE = ")]}";
  ensure_spans();
  // Inside a string, quoted identifier or comment: not code.
  const auto quoted = [this](std::size_t at) {
    // The last span starting at or before `at`, found by upper_bound, which needs spans sorted by
    // begin. Being inside one of any kind but keyword or number means not code.
    auto it = std::upper_bound(spans_.begin(), spans_.end(), at,
                               [](std::size_t v, const SqlSpan& s) { return v < s.begin; });
    if (it == spans_.begin()) return false;
    --it;
    return at < it->end && it->kind != SqlToken::Keyword && it->kind != SqlToken::Number;
  };
  const auto is_bracket = [&](std::size_t at) {
    return at < text_.size() &&
           (OPEN.find(text_[at]) != std::string_view::npos ||
            CLOSE.find(text_[at]) != std::string_view::npos) &&
           !quoted(at);
  };
  // The bracket just after the caret wins over the one just before it.
  std::size_t at = caret_;
  if (!is_bracket(at)) {
    if (caret_ == 0 || !is_bracket(caret_ - 1)) return std::nullopt;
    at = caret_ - 1;
  }
  const char c = text_[at];
  const std::size_t open_kind = OPEN.find(c);
  // Opening brackets scan rightwards and closing ones leftwards. The partner has the same index in
  // the other string, and other bracket kinds are ignored.
  const bool forward = open_kind != std::string_view::npos;
  const char open = forward ? c : OPEN[CLOSE.find(c)];
  const char close = forward ? CLOSE[open_kind] : c;
  std::size_t depth = 0;
  // The scan stays within BRACKET_REACH bytes of the bracket either way. Leaving that window, or
  // the text, without a partner gives none.
  const std::size_t reach_end = std::min(text_.size(), at + BRACKET_REACH);
  const std::size_t reach_start = at > BRACKET_REACH ? at - BRACKET_REACH : 0;
  for (std::size_t i = at;;) {
    const char here = text_[i];
    if ((here == open || here == close) && !quoted(i)) {
      // The first step counts the starting bracket itself, so depth is 1 there and returns to 0 at
      // its partner.
      depth = here == (forward ? open : close) ? depth + 1 : depth - 1;
      // Ordered low to high, whichever way the scan ran.
      if (depth == 0) return std::pair{std::min(at, i), std::max(at, i)};
    }
    if (forward) {
      if (++i >= reach_end) return std::nullopt;
    } else {
      if (i == reach_start) return std::nullopt;
      --i;
    }
  }
}

}  // namespace vumo_ui

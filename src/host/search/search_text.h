// host/search/search_text.h
//
// The texts of the host's search: normalisation, words and trigrams of a
// search text, and the default format of action targets. Pure functions,
// safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/actions/action_resource.h"

namespace vumo_ui {

// ---- Targets and addresses -----------------------------------------------------

// Turns a result's target text into its address; nullopt when the target is
// not an action target or its address is malformed.
using SearchTargetDecoder =
    std::function<std::optional<vumo_actions::ActionAddress>(std::string_view target)>;

// The default target format, the action framework's search target:
// U+0001, "action", U+001F, then the encoded ActionAddress.
[[nodiscard]] std::string encode_action_target(std::string_view resource_id,
                                               std::string_view verb_id);
// Reverse of encode_action_target; none for anything it cannot make, and for
// an empty resource or verb id.
[[nodiscard]] std::optional<vumo_actions::ActionAddress> decode_action_target(
    std::string_view target);

// ---- Text processing -----------------------------------------------------------

// Lower-cases (ASCII, Latin-1, Latin Extended-A, Latin Extended Additional,
// Greek, Cyrillic, Armenian, full-width ASCII), folds the diacritics of Latin
// letters and of Greek vowels (é → e, ß → ss, æ → ae, ά → α), drops combining
// marks, turns every run of punctuation, symbols, separators, control
// characters and invalid UTF-8 into one space, and trims both ends.
// Letters and digits of other scripts are kept as they are.
// normalize_search_text(normalize_search_text(x)) == normalize_search_text(x).
[[nodiscard]] std::string normalize_search_text(std::string_view text);

// The distinct words of the normalised text, in order of first appearance.
[[nodiscard]] std::vector<std::string> index_tokens(std::string_view text);

// The distinct character trigrams of the normalised text's words, in order of
// first appearance. Each word is padded with two spaces in front, so "id"
// gives "  i", " id", and a one-letter word still has one gram.
[[nodiscard]] std::vector<std::string> index_grams(std::string_view text);

namespace search_text_detail {

// Reads one code point at `i` and advances past it; a maximal invalid
// subpart yields one U+FFFD and is skipped whole (base/utf8.h).
[[nodiscard]] char32_t next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);
// Folds one code point into `out`: returns the number of code points written
// (1 or 2) for a letter or digit, 0 for a mark that vanishes, -1 for a
// separator.
[[nodiscard]] int fold_code_point(char32_t c, char32_t out[2]);

// Calls `on_word(code points)` for every word of `text` after folding, as
// normalize_search_text would split it.
template <class F>
void for_each_folded_word(std::string_view text, F&& on_word) {
  std::u32string current;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t out[2];
    const int n = fold_code_point(next_code_point(text, i), out);
    if (n > 0) {
      current.append(out, out + n);
    } else if (n < 0 && !current.empty()) {
      on_word(std::u32string_view(current));
      current.clear();
    }
  }
  if (!current.empty()) on_word(std::u32string_view(current));
}

}  // namespace search_text_detail

}  // namespace vumo_ui

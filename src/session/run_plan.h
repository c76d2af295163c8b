// session/run_plan.h
//
// What running from the editor means: the statements a press of Run,
// Control+Enter or Control+Shift+Enter runs, where they stand in the
// editor's text (to highlight them), and which of them need a confirmation
// first. Pure text work; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engines/value.h"
#include "session/statement_splitter.h"

namespace db_client {

struct RunPlan {
  // The statements to run, in order, without their delimiters.
  std::vector<std::string> statements;
  // Where each statement stands in the editor text the plan was made from.
  std::vector<StatementSpan> spans;
  // Run one after another, stopping at the first error (the whole text, or
  // a selection of several statements).
  bool script = false;
  // Indexes of the statements that ask for a confirmation (is_destructive).
  std::vector<std::size_t> destructive;

  [[nodiscard]] bool empty() const { return statements.empty(); }
  [[nodiscard]] bool needs_confirmation() const { return !destructive.empty(); }
};

// The editor's selection when it holds code (every statement in it), else
// the statement the caret stands in. `selection_begin` and `selection_end`
// are byte offsets (equal without a selection), `caret` a byte offset.
[[nodiscard]] RunPlan plan_statement_run(std::string_view text, std::size_t selection_begin,
                                         std::size_t selection_end, std::size_t caret,
                                         EngineKind engine);
// Every statement of the text, as a script.
[[nodiscard]] RunPlan plan_script_run(std::string_view text, EngineKind engine);

}  // namespace db_client

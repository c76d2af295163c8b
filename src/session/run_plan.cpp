// session/run_plan.cpp — from the editor's text, selection and caret to the
// statements that run.
#include "session/run_plan.h"

#include <algorithm>

#include "session/guards.h"

namespace db_client {

namespace {

// Turns the spans found in `text` into a plan. Each statement is copied out before its span is
// shifted by `offset`, so spans measured inside a selection become offsets into the whole editor
// text: a selection starting at byte 10 moves a span at 0..8 to 10..18. A destructive index is
// taken before the push, so it matches the statement's position.
RunPlan plan_of(std::string_view text, std::vector<StatementSpan> spans, std::size_t offset) {
  RunPlan plan;
  for (StatementSpan& span : spans) {
    std::string statement(span.of(text));
    if (is_destructive(statement)) plan.destructive.push_back(plan.statements.size());
    plan.statements.push_back(std::move(statement));
    span.begin += offset;
    span.end += offset;
    span.region_begin += offset;
    span.region_end += offset;
    plan.spans.push_back(span);
  }
  return plan;
}

}  // namespace

RunPlan plan_statement_run(std::string_view text, std::size_t selection_begin,
                           std::size_t selection_end, std::size_t caret, EngineKind engine) {
  // `a` and `b` put the two selection ends in order and clamp them to the text, so a selection
  // made backwards works and an offset past the end cannot overrun substr.
  const std::size_t a = std::min({selection_begin, selection_end, text.size()});
  const std::size_t b = std::min(std::max(selection_begin, selection_end), text.size());
  if (a < b) {
    const std::string_view selected = text.substr(a, b - a);
    RunPlan plan = plan_of(selected, split_statements(selected, engine), a);
    // A selection holding no statement, only blanks or comments, falls through to the caret.
    if (!plan.empty()) {
      plan.script = plan.statements.size() > 1;
      return plan;
    }
  }
  std::vector<StatementSpan> spans;
  // When no statement stands at the clamped caret, the plan is empty.
  if (auto span = statement_at(text, std::min(caret, text.size()), engine)) spans.push_back(*span);
  return plan_of(text, std::move(spans), 0);
}

RunPlan plan_script_run(std::string_view text, EngineKind engine) {
  RunPlan plan = plan_of(text, split_statements(text, engine), 0);
  plan.script = true;
  return plan;
}

}  // namespace db_client

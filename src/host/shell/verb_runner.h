// host/shell/verb_runner.h
//
// Runs one verb of one resource the way the command palette and automation
// do: collaborative actions (kinds with a registered decoder) are dispatched
// to the shared document; operations the application answers are started
// through its operation protocol — verbs that only reveal something run at
// once, the rest (ActionSpec::followed) are tracked and polled until they
// end, and can be cancelled. UI thread only; nothing here blocks.
#pragma once

#include <optional>
#include <string>

#include "host/actions/action_resource.h"
#include "host/shell/app_widget.h"
#include "host/shell/launch.h"

namespace vumo_ui {

struct VerbOutcome {
  enum class Kind { Completed, Failed, Error, Pending, Cancelled };
  Kind kind = Kind::Error;
  std::string code;
  std::string message;
};

[[nodiscard]] const char* outcome_name(VerbOutcome::Kind kind);

class VerbRunner {
 public:
  VerbRunner(AppWidget& widget, const vumo_actions::ActionRegistry& registry,
             DocumentHost* document)
      : widget_(widget), registry_(registry), document_(document) {}

  // Starts `verb`; `value` is its text argument (empty when absent).
  VerbOutcome start(const vumo_actions::Resource& resource, const vumo_actions::Verb& verb,
                    const std::string& value);
  // Follows the tracked operation; `cancel` asks to stop it. Pending while
  // it runs (a refused cancel comes back as Pending with its code and
  // message).
  VerbOutcome poll(bool cancel);
  [[nodiscard]] bool pending() const { return pending_.has_value(); }

 private:
  AppWidget& widget_;
  const vumo_actions::ActionRegistry& registry_;
  DocumentHost* document_;
  std::optional<OperationId> pending_;
};

}  // namespace vumo_ui

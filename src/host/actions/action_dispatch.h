// host/actions/action_dispatch.h
//
// Dispatching a typed action to the shared document. The program hands over
// the document, an encoded action and a context (who dispatches it and how
// it reads); the host decodes the payload with the registry, applies the
// action to the document and commits what it wrote as one change. A failure
// is logged as "action dispatch failed: …", naming the action and who sent
// it, and returned; nothing else happens. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/actions/action_registry.h"
#include "host/doc/crdt.h"

namespace vumo_actions {

// Who dispatches an action and how it reads; the failure log names them.
struct ActionContext {
  std::string app_id;    // e.g. "org.vumo.Database"; empty when the host itself sends it
  std::string app_name;  // e.g. "Database"
  std::string label;     // e.g. "Add connection"
};

using LogSink = std::function<void(std::string_view line)>;

// The host's one entry for dispatching actions.
class ActionHost {
 public:
  // `log` defaults to a line on stderr.
  explicit ActionHost(const ActionRegistry& registry, LogSink log = {});
  // Decodes `action` with the registry and applies it to `document`, then
  // commits: what the action wrote before a failure stays, as one change.
  // The error of the decoder or of the action on failure, which is also
  // logged.
  Result<void> dispatch(vumo_ui::doc::Document& document, const EncodedAction& action,
                        const ActionContext& context);

 private:
  const ActionRegistry& registry_;
  LogSink log_;
};

}  // namespace vumo_actions

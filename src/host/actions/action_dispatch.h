// host/actions/action_dispatch.h
//
// Dispatching a typed action to the shared document. The program hands over
// the document, an encoded action and a context (who dispatches it and how
// to describe it); the host takes the heads and the local actor, lets the
// bound-dispatch hook record the action, and sends it through a transport
// whose executor decodes the payload with the registry, applies it to the
// document and commits. A failure is logged as "action dispatch failed" and
// returned; nothing else happens. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/actions/action_registry.h"
#include "host/doc/crdt.h"

namespace vumo_actions {

// Who dispatches an action and how it reads, plus the document state it was
// made on once the host has enriched it.
struct ActionContext {
  std::string app_id;
  std::string app_name;
  std::string label;
  std::vector<vumo_ui::doc::ChangeHash> heads;
  std::optional<vumo_ui::doc::ActorId> actor;

  // A copy carrying the heads and the actor.
  [[nodiscard]] ActionContext enriched_by(std::vector<vumo_ui::doc::ChangeHash> document_heads,
                                          const vumo_ui::doc::ActorId& local_actor) const;
};

// Delivers an action to whatever executes it.
class Transport {
 public:
  virtual ~Transport() = default;
  [[nodiscard]] virtual Result<void> send(vumo_ui::doc::Document& document,
                                          const EncodedAction& action,
                                          const ActionContext& context) = 0;
};

// Executes in this process: decode with the registry, apply, commit.
class LocalTransport final : public Transport {
 public:
  explicit LocalTransport(const ActionRegistry& registry) : registry_(registry) {}
  [[nodiscard]] Result<void> send(vumo_ui::doc::Document& document, const EncodedAction& action,
                                  const ActionContext& context) override;

 private:
  const ActionRegistry& registry_;
};

[[nodiscard]] Result<void> dispatch_by(Transport& transport, vumo_ui::doc::Document& document,
                                       const EncodedAction& action, const ActionContext& context);
// The same; kept as the name callers that already carry a context use.
[[nodiscard]] Result<void> dispatch_by_with_context(Transport& transport,
                                                    vumo_ui::doc::Document& document,
                                                    const EncodedAction& action,
                                                    const ActionContext& context);

using LogSink = std::function<void(std::string_view line)>;

// The host's entry for dispatching actions with context.
class ActionHost {
 public:
  // `log` defaults to a line on stderr.
  explicit ActionHost(const ActionRegistry& registry, LogSink log = {});
  // Dispatches `action` (see the file comment). Logs
  // "action dispatch failed: <error>" on failure.
  Result<void> dispatch(vumo_ui::doc::Document& document, const EncodedAction& action,
                        const ActionContext& context);

 private:
  const ActionRegistry& registry_;
  LogSink log_;
};

}  // namespace vumo_actions

namespace vumo_ui::bound_dispatch {

// A dispatch the host wants to follow (e.g. for its activity record).
struct PendingTypedAction {
  vumo_actions::EncodedAction action;
  std::vector<doc::ChangeHash> heads;  // the document heads it was made on
};

using BeforeHook = std::function<std::optional<PendingTypedAction>(
    const vumo_actions::EncodedAction&, const doc::Document&)>;
using ReportHook =
    std::function<void(const PendingTypedAction&, const std::vector<doc::ChangeHash>& heads_after)>;

// Installs the hooks (empty functions remove them). UI thread only.
void set_hooks(BeforeHook before, ReportHook report);
// The pending record for an action about to be dispatched; none without a hook.
[[nodiscard]] std::optional<PendingTypedAction> typed_action_before(
    const vumo_actions::EncodedAction& action, const doc::Document& document);
// Reports a followed dispatch with the heads after it.
void report_typed_action(const PendingTypedAction& pending,
                         const std::vector<doc::ChangeHash>& heads_after);

}  // namespace vumo_ui::bound_dispatch

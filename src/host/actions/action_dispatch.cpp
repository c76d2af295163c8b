// host/actions/action_dispatch.cpp
//
// Dispatch with context, the local transport and the bound-dispatch hooks.
#include "host/actions/action_dispatch.h"

#include <cstdio>

namespace vumo_actions {

ActionContext ActionContext::enriched_by(std::vector<vumo_ui::doc::ChangeHash> document_heads,
                                         const vumo_ui::doc::ActorId& local_actor) const {
  ActionContext out = *this;
  out.heads = std::move(document_heads);
  out.actor = local_actor;
  return out;
}

Result<void> LocalTransport::send(vumo_ui::doc::Document& document, const EncodedAction& action,
                                  const ActionContext&) {
  auto typed = registry_.decode(action);
  if (!typed) return std::unexpected(typed.error());
  auto applied = (*typed)->apply(document);
  // What the action wrote before a failure stays, as one change.
  document.commit();
  return applied;
}

Result<void> dispatch_by(Transport& transport, vumo_ui::doc::Document& document,
                         const EncodedAction& action, const ActionContext& context) {
  return transport.send(document, action, context);
}

Result<void> dispatch_by_with_context(Transport& transport, vumo_ui::doc::Document& document,
                                      const EncodedAction& action, const ActionContext& context) {
  return dispatch_by(transport, document, action, context);
}

ActionHost::ActionHost(const ActionRegistry& registry, LogSink log)
    : registry_(registry), log_(std::move(log)) {
  if (!log_) {
    log_ = [](std::string_view line) {
      std::fprintf(stderr, "vumo actions: %.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
}

Result<void> ActionHost::dispatch(vumo_ui::doc::Document& document, const EncodedAction& action,
                                  const ActionContext& context) {
  auto pending = vumo_ui::bound_dispatch::typed_action_before(action, document);
  auto heads = pending ? pending->heads : document.heads();
  ActionContext enriched = context.enriched_by(std::move(heads), document.actor());
  LocalTransport transport(registry_);
  auto result = dispatch_by(transport, document, action, enriched);
  if (pending) vumo_ui::bound_dispatch::report_typed_action(*pending, document.heads());
  if (!result) log_("action dispatch failed: " + result.error());
  return result;
}

}  // namespace vumo_actions

namespace vumo_ui::bound_dispatch {

namespace {
BeforeHook& before_hook() {
  static BeforeHook hook;
  return hook;
}
ReportHook& report_hook() {
  static ReportHook hook;
  return hook;
}
}  // namespace

void set_hooks(BeforeHook before, ReportHook report) {
  before_hook() = std::move(before);
  report_hook() = std::move(report);
}

std::optional<PendingTypedAction> typed_action_before(const vumo_actions::EncodedAction& action,
                                                      const doc::Document& document) {
  if (!before_hook()) return std::nullopt;
  return before_hook()(action, document);
}

void report_typed_action(const PendingTypedAction& pending,
                         const std::vector<doc::ChangeHash>& heads_after) {
  if (report_hook()) report_hook()(pending, heads_after);
}

}  // namespace vumo_ui::bound_dispatch

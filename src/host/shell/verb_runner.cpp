// host/shell/verb_runner.cpp — verb execution for the palette and automation.
#include "host/shell/verb_runner.h"

#include <algorithm>
#include <random>

#include "host/actions/action_dispatch.h"

namespace vumo_ui {

const char* outcome_name(VerbOutcome::Kind kind) {
  switch (kind) {
    case VerbOutcome::Kind::Completed:
      return "completed";
    case VerbOutcome::Kind::Failed:
      return "failed";
    case VerbOutcome::Kind::Error:
      return "error";
    case VerbOutcome::Kind::Pending:
      return "pending";
    case VerbOutcome::Kind::Cancelled:
      return "cancelled";
  }
  return "error";
}

VerbOutcome VerbRunner::start(const vumo_actions::Resource& resource,
                              const vumo_actions::Verb& verb, const std::string& value) {
  using Kind = VerbOutcome::Kind;
  (void)resource;
  // Only one tracked operation runs at a time: pending_ is set only by a Pending answer and
  // cleared by poll on a final answer, so until then every start returns "busy".
  if (pending_) return {Kind::Error, "busy", "another operation is still running"};
  // An unavailable verb stops here, before any encoding, with the code and message from its flags.
  if (const auto& unavailable = verb.flags.unavailability()) {
    return {Kind::Error, unavailable->code, unavailable->message};
  }
  vumo_actions::ActionArgs args;
  // The text argument is stored under the key "value", and only when the verb declares an
  // argument; otherwise `value` is ignored.
  if (verb.argument) args.values["value"] = value;
  auto encoded = verb.encode(args);
  if (!encoded) return {Kind::Error, "encode_failed", encoded.error()};

  // Kinds the registry knows are applied to the shared document and committed at once, so they
  // never come back Pending.
  if (registry_.knows(encoded->kind)) {
    if (document_ == nullptr) return {Kind::Error, "no_document", "no shared document is open"};
    vumo_actions::ActionHost host(registry_);
    const vumo_actions::ActionContext context{"", "", verb.label};
    auto done = host.dispatch(document_->document(), *encoded, context);
    if (!done) return {Kind::Error, "action_failed", done.error()};
    // The commit happens only after a successful dispatch; a failed dispatch returns before it.
    document_->commit();
    return {Kind::Completed, {}, {}};
  }

  // The kind must be listed by the widget before it is started; this check reports "not_handled"
  // without calling start_operation.
  const auto kinds = widget_.operation_kinds();
  if (std::find(kinds.begin(), kinds.end(), encoded->kind) == kinds.end()) {
    return {Kind::Error, "not_handled", "no handler for " + encoded->kind};
  }
  // Followed verbs are tracked so poll can follow and cancel them; the others run immediately.
  const OperationMode mode =
      verb.flags.followed() ? OperationMode::Tracked : OperationMode::Immediate;
  const OperationId id = OperationId::random();
  const OperationStart started = widget_.start_operation(id, mode, encoded->kind, encoded->payload);
  switch (started.kind) {
    case OperationStart::Kind::NotHandled:
      return {Kind::Error, "not_handled", "the application did not take the operation"};
    case OperationStart::Kind::Error:
      return {Kind::Error, "start_failed", started.error};
    case OperationStart::Kind::Completed:
      return {Kind::Completed, {}, {}};
    case OperationStart::Kind::Pending:
      // Only a Pending answer keeps the id, which is what makes poll and pending() see it.
      pending_ = id;
      return {Kind::Pending, {}, {}};
  }
  return {Kind::Error, "start_failed", "unknown answer"};
}

VerbOutcome VerbRunner::poll(bool cancel) {
  using Kind = VerbOutcome::Kind;
  if (!pending_) return {Kind::Error, "not_running", "nothing is running"};
  // `cancel` is passed on each poll; the widget decides whether to accept it.
  const OperationPoll answer = widget_.poll_operation(*pending_, cancel);
  switch (answer.kind) {
    // Still running, so the id is kept for the next poll.
    case OperationPoll::Kind::Nothing:
      return {Kind::Pending, {}, {}};
    case OperationPoll::Kind::Completed:
      pending_.reset();
      return {Kind::Completed, {}, {}};
    case OperationPoll::Kind::Failed:
      pending_.reset();
      return {Kind::Failed, answer.code, answer.message};
    case OperationPoll::Kind::CancelAccepted:
      pending_.reset();
      return {Kind::Cancelled, {}, answer.message};
    // A refused cancel keeps pending_, so the operation goes on being polled; its code and message
    // are passed up.
    case OperationPoll::Kind::CancelRefused:
      return {Kind::Pending, answer.code, answer.message};
  }
  return {Kind::Pending, {}, {}};
}

}  // namespace vumo_ui

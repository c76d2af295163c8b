// host/verb_runner.cpp — verb execution for the palette and automation.
#include "host/verb_runner.h"

#include <algorithm>
#include <random>

#include "host/action_dispatch.h"

namespace vumo_ui {

// Maps each outcome kind to its lowercase name. A value that matches no enumerator falls through
// to "error".
const char* outcome_name(VerbOutcome::Kind kind) {
  switch (kind) {
    case VerbOutcome::Kind::Completed: return "completed";
    case VerbOutcome::Kind::Failed: return "failed";
    case VerbOutcome::Kind::Error: return "error";
    case VerbOutcome::Kind::Pending: return "pending";
    case VerbOutcome::Kind::Cancelled: return "cancelled";
  }
  return "error";
}

// One 64-bit Mersenne Twister, seeded once from random_device, is shared by all calls. Each byte
// of the id keeps the low 8 bits of one draw.
OperationId new_operation_id() {
  static std::random_device device;
  static std::mt19937_64 engine(device());
  OperationId id;
  for (auto& b : id.bytes) b = static_cast<std::uint8_t>(engine());
  return id;
}

// Writes two lowercase hex digits per byte, high nibble first, so byte 0xA7 becomes "a7".
std::string operation_id_hex(const OperationId& id) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : id.bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// This is the inverse of operation_id_hex. It takes exactly 32 characters in either case, so "4F"
// yields 79, and any non-hex character rejects the whole string.
std::optional<OperationId> parse_operation_id(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  OperationId id;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return id;
}

// Steps run in order: refuse while an operation is pending, refuse an unavailable verb, encode,
// then run the verb. Only a Pending start records the id for poll.
VerbOutcome VerbRunner::start(const vumo_actions::Resource& resource,
                              const vumo_actions::Verb& verb, const std::string& value) {
  using Kind = VerbOutcome::Kind;
  (void)resource;
  if (pending_) return {Kind::Error, "busy", "another operation is still running"};
  if (const auto& unavailable = verb.flags.unavailability()) {
    return {Kind::Error, unavailable->code, unavailable->message};
  }
  vumo_actions::ActionArgs args;
  // The value is passed, under the key "value", only to verbs that take an argument.
  if (verb.argument) args.values["value"] = value;
  auto encoded = verb.encode(args);
  if (!encoded) return {Kind::Error, "encode_failed", encoded.error()};

  // A kind known to the action registry is dispatched against the shared document and committed at
  // once. Such a kind never reaches the widget.
  if (registry_.knows(encoded->kind)) {
    if (document_ == nullptr) return {Kind::Error, "no_document", "no shared document is open"};
    vumo_actions::ActionHost host(registry_);
    vumo_actions::ActionContext context{"", "", verb.label, {}, std::nullopt};
    auto done = host.dispatch(document_->document(), *encoded, context);
    if (!done) return {Kind::Error, "action_failed", done.error()};
    // The commit happens only after a successful dispatch.
    document_->commit();
    return {Kind::Completed, {}, {}};
  }

  // Otherwise the widget must list the kind among its operations before it is started.
  const auto kinds = widget_.operation_kinds();
  if (std::find(kinds.begin(), kinds.end(), encoded->kind) == kinds.end()) {
    return {Kind::Error, "not_handled", "no handler for " + encoded->kind};
  }
  const bool view_only = verb.flags.effect() == 2;
  const OperationId id = new_operation_id();
  const OperationStart started =
      widget_.start_operation(id, view_only ? 2 : 1, encoded->kind, encoded->payload);
  switch (started.kind) {
    case OperationStart::Kind::NotHandled:
      return {Kind::Error, "not_handled", "the application did not take the operation"};
    case OperationStart::Kind::Error: return {Kind::Error, "start_failed", started.error};
    case OperationStart::Kind::Completed: return {Kind::Completed, {}, {}};
    case OperationStart::Kind::Pending:
      // The recorded id makes start answer "busy" until poll clears it.
      pending_ = id;
      return {Kind::Pending, {}, {}};
  }
  return {Kind::Error, "start_failed", "unknown answer"};
}

// Asks the widget about the pending operation, passing cancel along. Completed, Failed and
// CancelAccepted clear the pending id so a new start is allowed. Nothing and CancelRefused keep
// it.
VerbOutcome VerbRunner::poll(bool cancel) {
  using Kind = VerbOutcome::Kind;
  if (!pending_) return {Kind::Error, "not_running", "nothing is running"};
  const OperationPoll answer = widget_.poll_operation(*pending_, cancel);
  switch (answer.kind) {
    case OperationPoll::Kind::Nothing: return {Kind::Pending, {}, {}};
    case OperationPoll::Kind::Completed:
      pending_.reset();
      return {Kind::Completed, {}, {}};
    case OperationPoll::Kind::Failed:
      pending_.reset();
      return {Kind::Failed, answer.code, answer.message};
    case OperationPoll::Kind::CancelAccepted:
      pending_.reset();
      return {Kind::Cancelled, {}, answer.message};
    // A refused cancel stays Pending but carries the widget's code and message.
    case OperationPoll::Kind::CancelRefused: return {Kind::Pending, answer.code, answer.message};
  }
  return {Kind::Pending, {}, {}};
}

}  // namespace vumo_ui

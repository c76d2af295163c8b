// host/actions/action_dispatch.cpp — applying typed actions to the document.
#include "host/actions/action_dispatch.h"

#include <cstdio>

namespace vumo_actions {

namespace {

// "action dispatch failed: Add connection (Database, org.vumo.Database): <error>";
// the parts the context leaves empty are left out.
std::string failure_line(const ActionContext& context, const std::string& error) {
  std::string subject = context.label;
  std::string sender = context.app_name;
  if (!context.app_id.empty()) sender += (sender.empty() ? "" : ", ") + context.app_id;
  if (!sender.empty()) subject += (subject.empty() ? "(" : " (") + sender + ")";
  if (!subject.empty()) subject += ": ";
  return "action dispatch failed: " + subject + error;
}

}  // namespace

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
  Result<void> result;
  if (auto typed = registry_.decode(action)) {
    result = (*typed)->apply(document);
    document.commit();
  } else {
    result = std::unexpected(typed.error());
  }
  if (!result) log_(failure_line(context, result.error()));
  return result;
}

}  // namespace vumo_actions

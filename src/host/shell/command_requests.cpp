// host/shell/command_requests.cpp — search, resolve and run_verb for automation.
#include "host/shell/command_requests.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "host/shell/verb_runner.h"

namespace vumo_ui {

// Serializes a resource and each of its verbs. Optional parts appear only when set: argument
// (label and suggested text), effect, execution (only when it is Follow), and unavailable (code
// and message).
Json resource_json(const vumo_actions::Resource& resource) {
  Json verbs = Json::array();
  for (const auto& verb : resource.verbs) {
    Json v = {{"id", verb.id},
              {"label", verb.label},
              {"kind", verb.kind},
              {"destructive", verb.flags.is_destructive()}};
    if (verb.argument) {
      v["argument"] = {{"label", verb.argument->label}, {"suggested", verb.argument->suggested}};
    }
    if (const auto effect = verb.flags.effect()) {
      // Any effect other than Reveals is written as "changes".
      v["effect"] = *effect == vumo_actions::EffectClass::Reveals ? "reveals" : "changes";
    }
    if (verb.flags.execution_setting() == vumo_actions::Execution::Follow)
      v["execution"] = "follow";
    if (const auto& unavailable = verb.flags.unavailability()) {
      v["unavailable"] = {{"code", unavailable->code}, {"message", unavailable->message}};
    }
    verbs.push_back(std::move(v));
  }
  return {{"id", resource.id},
          {"type", resource.type},
          {"title", resource.title},
          {"verbs", std::move(verbs)}};
}

namespace {

// A verb started by run_verb and still being followed.
struct RunningVerb {
  // Each run_verb request gets its own runner, so runs started by different requests are polled
  // and cancelled separately.
  VerbRunner runner;
  // Set by cancel_verb and read by the next poll of the deferred answer.
  bool cancel = false;
};

Json outcome_json(const VerbOutcome& outcome) {
  // ok stays true even for failed or cancelled verbs, and the outcome name tells them apart. code
  // and message are added only when non-empty.
  Json answer = {{"ok", true}, {"outcome", outcome_name(outcome.kind)}};
  if (!outcome.code.empty()) answer["code"] = outcome.code;
  if (!outcome.message.empty()) answer["message"] = outcome.message;
  return answer;
}

// The handlers of the command requests, sharing what they reach; one
// instance lives as long as the dispatcher holds its handlers.
class CommandRequests {
 public:
  CommandRequests(AppWidget& widget, const vumo_actions::ActionRegistry& registry,
                  DocumentHost* document, std::function<void()> changed)
      : widget_(widget), registry_(registry), document_(document), changed_(std::move(changed)) {}

  AutomationOutcome search(const Json& request) {
    const std::string query = request.value("query", std::string());
    // Defaults are an empty query and 20 results.
    const std::size_t limit = request.value("limit", std::size_t{20});
    Json results = Json::array();
    for (const SearchResult& r : widget_.search(query, limit)) {
      results.push_back({{"title", r.title},
                         {"subtitle", r.subtitle},
                         {"source", r.source},
                         {"target", r.target}});
    }
    return Json{{"ok", true}, {"results", std::move(results)}};
  }

  AutomationOutcome resolve(const Json& request) {
    auto id = string_field(request, "id");
    if (!id) return automation_error(id.error());
    auto resource = widget_.resolve_resource(*id);
    if (!resource) return automation_error("no resource with id " + *id);
    return Json{{"ok", true}, {"resource", resource_json(*resource)}};
  }

  // Asks every verb still followed to stop. It comes from another
  // connection, since the one that sent run_verb waits for its answer.
  AutomationOutcome cancel_verb(const Json&) {
    std::size_t asked = 0;
    // Expired entries, runs whose deferred answer has already finished and released them, are
    // skipped and not counted: two live runs and one expired one give cancelled 2.
    for (auto& weak : running_) {
      if (auto verb = weak.lock()) {
        verb->cancel = true;
        ++asked;
      }
    }
    // The list is cleared after flagging, so each flagged run still sees cancel on its next poll.
    // A later cancel_verb only reaches runs started after this one.
    running_.clear();
    return Json{{"ok", true}, {"cancelled", asked}};
  }

  AutomationOutcome run_verb(const Json& request) {
    auto resource_id = string_field(request, "resource");
    if (!resource_id) return automation_error(resource_id.error());
    auto verb_id = string_field(request, "verb");
    if (!verb_id) return automation_error(verb_id.error());
    auto value = optional_string_field(request, "value");
    if (!value) return automation_error(value.error());
    auto resource = widget_.resolve_resource(*resource_id);
    if (!resource) return automation_error("no resource with id " + *resource_id);
    const vumo_actions::Verb* verb = resource->verb(*verb_id);
    if (verb == nullptr) {
      return automation_error("resource " + *resource_id + " has no verb " + *verb_id);
    }
    auto run =
        std::make_shared<RunningVerb>(RunningVerb{VerbRunner(widget_, registry_, document_)});
    // An absent value is passed as an empty string.
    const VerbOutcome started = run->runner.start(*resource, *verb, value->value_or(""));
    // Called whatever the outcome, since starting may already have changed what the window shows.
    if (changed_) changed_();
    // An outcome decided at start is answered at once and never tracked.
    if (started.kind != VerbOutcome::Kind::Pending) return outcome_json(started);
    running_.push_back(run);
    // The closure owns the run through its shared_ptr while running_ holds only a weak one, so the
    // run lives exactly as long as the deferred answer. Returning nullopt means the verb is still
    // pending.
    return AutomationDeferred([run, changed = changed_]() -> std::optional<Json> {
      const VerbOutcome outcome = run->runner.poll(run->cancel);
      // The flag is reset after every poll, so one cancel_verb asks for cancellation on a single
      // poll.
      run->cancel = false;
      if (outcome.kind == VerbOutcome::Kind::Pending) return std::nullopt;
      if (changed) changed();
      return outcome_json(outcome);
    });
  }

 private:
  AppWidget& widget_;
  const vumo_actions::ActionRegistry& registry_;
  DocumentHost* document_;
  std::function<void()> changed_;
  // cancel_verb is the only place that empties it.
  std::vector<std::weak_ptr<RunningVerb>> running_;  // verbs being followed
};

}  // namespace

void install_command_requests(AutomationDispatcher& dispatcher, AppWidget& widget,
                              const vumo_actions::ActionRegistry& registry, DocumentHost* document,
                              std::function<void()> changed) {
  using Handler = AutomationOutcome (CommandRequests::*)(const Json&);
  // Operation names mapped to member handlers; each becomes one dispatcher handler.
  static constexpr std::pair<const char*, Handler> REQUESTS[] = {
      {"search", &CommandRequests::search},
      {"resolve", &CommandRequests::resolve},
      {"cancel_verb", &CommandRequests::cancel_verb},
      {"run_verb", &CommandRequests::run_verb},
  };
  // There is one shared instance. Every handler lambda holds a copy of the pointer, so the
  // instance lives as long as any handler does.
  auto requests = std::make_shared<CommandRequests>(widget, registry, document, std::move(changed));
  for (const auto& [op, handler] : REQUESTS) {
    dispatcher.set_handler(
        op, [requests, handler](const Json& request) { return ((*requests).*handler)(request); });
  }
}

}  // namespace vumo_ui

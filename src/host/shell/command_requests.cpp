// host/command_requests.cpp — search, resolve and run_verb for automation.
#include "host/shell/command_requests.h"

#include <memory>

#include "host/shell/verb_runner.h"

namespace vumo_ui {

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
  VerbRunner runner;
  bool cancel = false;
};

// The string member `name` of a request, or an error naming it.
std::expected<std::string, std::string> text_member(const Json& request, const char* name) {
  auto it = request.find(name);
  if (it == request.end() || !it->is_string()) {
    return std::unexpected(std::string("\"") + name + "\" must be a string");
  }
  return it->get<std::string>();
}

Json outcome_json(const VerbOutcome& outcome) {
  Json answer = {{"ok", true}, {"outcome", outcome_name(outcome.kind)}};
  if (!outcome.code.empty()) answer["code"] = outcome.code;
  if (!outcome.message.empty()) answer["message"] = outcome.message;
  return answer;
}

}  // namespace

void install_command_requests(AutomationDispatcher& dispatcher, AppWidget& widget,
                              const vumo_actions::ActionRegistry& registry, DocumentHost* document,
                              std::function<void()> changed) {
  dispatcher.set_handler("search", [&widget](const Json& request) -> AutomationOutcome {
    const std::string query = request.value("query", std::string());
    const std::size_t limit = request.value("limit", std::size_t{20});
    Json results = Json::array();
    for (const SearchResult& r : widget.search(query, limit)) {
      results.push_back({{"title", r.title},
                         {"subtitle", r.subtitle},
                         {"source", r.source},
                         {"target", r.target}});
    }
    return Json{{"ok", true}, {"results", std::move(results)}};
  });

  dispatcher.set_handler("resolve", [&widget](const Json& request) -> AutomationOutcome {
    auto member = text_member(request, "id");
    if (!member) return automation_error(member.error());
    const std::string& id = *member;
    auto resource = widget.resolve_resource(id);
    if (!resource) return automation_error("no resource with id " + id);
    return Json{{"ok", true}, {"resource", resource_json(*resource)}};
  });

  // Verbs being followed; cancel_verb (from another connection, since the
  // one that sent run_verb waits for its answer) asks each to stop.
  auto running = std::make_shared<std::vector<std::weak_ptr<RunningVerb>>>();
  dispatcher.set_handler("cancel_verb", [running](const Json&) -> AutomationOutcome {
    std::size_t asked = 0;
    for (auto& weak : *running) {
      if (auto verb = weak.lock()) {
        verb->cancel = true;
        ++asked;
      }
    }
    running->clear();
    return Json{{"ok", true}, {"cancelled", asked}};
  });

  dispatcher.set_handler(
      "run_verb",
      [&widget, &registry, document, running, changed](const Json& request) -> AutomationOutcome {
        auto resource_member = text_member(request, "resource");
        if (!resource_member) return automation_error(resource_member.error());
        auto verb_member = text_member(request, "verb");
        if (!verb_member) return automation_error(verb_member.error());
        const std::string& resource_id = *resource_member;
        const std::string& verb_id = *verb_member;
        std::string value;
        if (auto it = request.find("value"); it != request.end() && !it->is_null()) {
          if (!it->is_string()) return automation_error("\"value\" must be a string");
          value = it->get<std::string>();
        }
        auto resource = widget.resolve_resource(resource_id);
        if (!resource) return automation_error("no resource with id " + resource_id);
        const vumo_actions::Verb* verb = resource->verb(verb_id);
        if (verb == nullptr)
          return automation_error("resource " + resource_id + " has no verb " + verb_id);
        auto run =
            std::make_shared<RunningVerb>(RunningVerb{VerbRunner(widget, registry, document)});
        const VerbOutcome started = run->runner.start(*resource, *verb, value);
        if (changed) changed();
        if (started.kind != VerbOutcome::Kind::Pending) return outcome_json(started);
        running->push_back(run);
        return AutomationDeferred([run, changed]() -> std::optional<Json> {
          const VerbOutcome outcome = run->runner.poll(run->cancel);
          run->cancel = false;
          if (outcome.kind == VerbOutcome::Kind::Pending) return std::nullopt;
          if (changed) changed();
          return outcome_json(outcome);
        });
      });
}

}  // namespace vumo_ui

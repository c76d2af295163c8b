// host/automation/automation.cpp
//
// The in-order dispatcher of automation requests and the request helpers
// (the socket itself is automation_server.cpp).
#include "host/automation/automation.h"

#include <chrono>

namespace vumo_ui {

// Json keeps insertion order, so "ok" comes before "error" in the answer line.
Json automation_error(std::string_view text) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = std::string(text);
  return out;
}

void AutomationDispatcher::set_handler(std::string op, AutomationHandler handler) {
  handlers_[std::move(op)] = std::move(handler);
}

// handlers_ uses std::less<>, so a string_view finds a key without building a std::string.
bool AutomationDispatcher::has_handler(std::string_view op) const {
  return handlers_.find(op) != handlers_.end();
}

// operator[] creates the connection's queue on its first item. Closed markers go into the same
// deque, so they are handled only after the requests queued before them.
void AutomationDispatcher::receive(AutomationIncoming incoming) {
  queues_[incoming.connection].pending.push_back(std::move(incoming));
}

bool AutomationDispatcher::waiting() const {
  for (const auto& [id, queue] : queues_) {
    if (queue.deferred) return true;
  }
  return false;
}

// Every failure before the handler runs (overlong line, unparsable JSON, a non-object, a missing
// or non-string "op", an unknown op) becomes an error answer, not an exception. From the handler,
// only nlohmann::json exceptions are caught; any other escapes to run's caller.
AutomationOutcome AutomationDispatcher::execute(const AutomationIncoming& incoming) const {
  if (incoming.kind == AutomationIncoming::Kind::Overlong) {
    return automation_error("request line too long");
  }
  // With exceptions off, a parse failure yields a discarded value, checked on the next line.
  Json request = Json::parse(incoming.line, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return automation_error("malformed JSON");
  if (!request.is_object()) return automation_error("a request must be a JSON object");
  auto op = request.find("op");
  // A request such as {"op": 3} also gets "missing \"op\"".
  if (op == request.end() || !op->is_string()) return automation_error("missing \"op\"");
  auto handler = handlers_.find(op->get<std::string>());
  if (handler == handlers_.end()) {
    return automation_error("unknown op: " + op->get<std::string>());
  }
  try {
    return handler->second(request);
  } catch (const nlohmann::json::exception& e) {
    return automation_error(std::string("bad request: ") + e.what());
  }
}

namespace {

// A non-object answer is replaced by an error. An object without "ok" is rebuilt with "ok": true
// as its first key, because ordered Json would otherwise append it last. An answer that already
// has "ok" is left as it is.
std::string finish_answer(Json answer) {
  if (!answer.is_object()) answer = automation_error("handler gave no object");
  if (!answer.contains("ok")) {
    // "ok" goes first.
    Json out = Json::object();
    out["ok"] = true;
    for (auto& [key, value] : answer.items()) out[key] = std::move(value);
    answer = std::move(out);
  }
  return json_line(answer);
}

}  // namespace

void AutomationDispatcher::run(const std::function<void(std::uint64_t, std::string)>& send,
                               const std::function<void(std::uint64_t)>& finish,
                               std::chrono::milliseconds budget) {
  // The deadline is checked only after a whole round, so one round always runs to its end, and a
  // slow handler can overrun the budget.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // Rounds: each connection takes one step per round (a deferred answer
  // polled, or one request run), until no connection can move or the budget
  // is spent.
  for (bool moved = true; moved;) {
    moved = false;
    for (auto it = queues_.begin(); it != queues_.end();) {
      const std::uint64_t id = it->first;
      Queue& queue = it->second;
      // While a deferred check is set, it is the connection's only step, so its pending requests
      // wait behind it.
      if (queue.deferred) {
        std::optional<Json> answer;
        try {
          // A deferred check is handled like a handler: a json exception from it becomes an error
          // answer.
          answer = queue.deferred();
        } catch (const nlohmann::json::exception& e) {
          answer = automation_error(std::string("bad request: ") + e.what());
        }
        if (answer) {
          // Clearing the check lets the next round run the connection's next pending request.
          queue.deferred = nullptr;
          send(id, finish_answer(std::move(*answer)));
          moved = true;
        }
      } else if (!queue.pending.empty()) {
        AutomationIncoming incoming = std::move(queue.pending.front());
        queue.pending.pop_front();
        moved = true;
        if (incoming.kind == AutomationIncoming::Kind::Closed) {
          // Everything before the end has been answered.
          finish(id);
          // The erase already advanced the iterator, so `continue` skips the erase check below.
          it = queues_.erase(it);
          continue;
        }
        AutomationOutcome outcome = execute(incoming);
        if (auto* answer = std::get_if<Json>(&outcome)) {
          send(id, finish_answer(std::move(*answer)));
        } else {
          // moved is already true, so the loop goes round again and polls this check in the next
          // round.
          queue.deferred = std::move(std::get<AutomationDeferred>(outcome));
        }
      }
      // An emptied queue is dropped; a later receive for the same connection recreates it.
      if (!queue.deferred && queue.pending.empty()) {
        it = queues_.erase(it);
      } else {
        ++it;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
}

bool AutomationDispatcher::has_ready() const {
  for (const auto& [id, queue] : queues_) {
    if (!queue.deferred && !queue.pending.empty()) return true;
  }
  return false;
}

// Children are serialised recursively in their order. Bounds become [x0, y0, x1, y1] and position
// becomes [first, second].
Json access_node_json(const AccessNode& node) {
  Json out = Json::object();
  out["role"] = node.role;
  if (!node.label.empty()) out["label"] = node.label;
  if (node.description) out["description"] = *node.description;
  if (node.value) out["value"] = *node.value;
  if (node.control_id) out["id"] = *node.control_id;
  if (!node.states.empty()) out["states"] = node.states;
  if (node.bounds) {
    out["bounds"] =
        Json::array({node.bounds->x0, node.bounds->y0, node.bounds->x1, node.bounds->y1});
  }
  if (node.position) out["position"] = Json::array({node.position->first, node.position->second});
  if (!node.children.empty()) {
    Json children = Json::array();
    for (const AccessNode& child : node.children) children.push_back(access_node_json(child));
    out["children"] = std::move(children);
  }
  return out;
}

std::string json_line(const Json& value) {
  // dump(-1) gives a compact form with no newline; the error handler replaces invalid UTF-8 with
  // U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The field `name` when present and not null.
const Json* present(const Json& request, const char* name) {
  auto it = request.find(name);
  // A null value counts as absent, so callers apply their fallback to it too.
  if (it == request.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string field_error(const char* name, std::string_view problem) {
  return std::string("\"") + name + "\" " + std::string(problem);
}

}  // namespace

std::expected<std::string, std::string> string_field(const Json& request, const char* name) {
  const Json* field = present(request, name);
  // An absent field gives the same "must be a string" error as one of the wrong type.
  if (field == nullptr || !field->is_string()) {
    return std::unexpected(field_error(name, "must be a string"));
  }
  return field->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string_field(const Json& request,
                                                                             const char* name) {
  const Json* field = present(request, name);
  // Absent or null is a success holding an empty optional; only a present non-string is an error.
  if (field == nullptr) return std::optional<std::string>();
  if (!field->is_string()) return std::unexpected(field_error(name, "must be a string"));
  return std::optional(field->get<std::string>());
}

std::expected<double, std::string> number_field(const Json& request, const char* name,
                                                std::optional<double> fallback) {
  const Json* field = present(request, name);
  if (field == nullptr) {
    if (fallback) return *fallback;
    return std::unexpected(field_error(name, "is missing"));
  }
  if (!field->is_number()) return std::unexpected(field_error(name, "must be a number"));
  // Integer and unsigned JSON numbers also pass is_number and are converted to double.
  return field->get<double>();
}

std::expected<bool, std::string> bool_field(const Json& request, const char* name, bool fallback) {
  const Json* field = present(request, name);
  if (field == nullptr) return fallback;
  if (!field->is_boolean()) return std::unexpected(field_error(name, "must be true or false"));
  return field->get<bool>();
}

// An absent or null "mods" means no modifiers. Repeated names just set the same bit again, and the
// first unknown or non-string entry stops with an error.
std::expected<unsigned, std::string> parse_modifiers(const Json& request) {
  auto it = request.find("mods");
  if (it == request.end() || it->is_null()) return 0u;
  if (!it->is_array()) return std::unexpected("\"mods\" must be a list");
  unsigned out = 0;
  for (const Json& m : *it) {
    if (!m.is_string()) return std::unexpected("\"mods\" must hold names");
    const std::string name = m.get<std::string>();
    // "ctrl" and "control" give the same bit, as do "super" and "meta".
    if (name == "ctrl" || name == "control") {
      out |= mods::CTRL;
    } else if (name == "shift") {
      out |= mods::SHIFT;
    } else if (name == "alt") {
      out |= mods::ALT;
    } else if (name == "super" || name == "meta") {
      out |= mods::SUPER;
    } else {
      return std::unexpected("unknown modifier: " + name);
    }
  }
  return out;
}

// Names match exactly, so case or spacing variants are rejected.
std::expected<ActionKind, std::string> parse_action_kind(std::string_view kind) {
  if (kind == "default") return ActionKind::Default;
  if (kind == "focus") return ActionKind::Focus;
  if (kind == "toggle") return ActionKind::Toggle;
  if (kind == "set_value") return ActionKind::SetValue;
  return std::unexpected("unknown action kind: " + std::string(kind));
}

std::expected<PointerButton, std::string> parse_button(std::string_view button) {
  if (button == "left") return PointerButton::Left;
  if (button == "middle") return PointerButton::Middle;
  if (button == "right") return PointerButton::Right;
  return std::unexpected("unknown button: " + std::string(button));
}

}  // namespace vumo_ui

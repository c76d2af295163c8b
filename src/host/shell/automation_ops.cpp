// host/shell/automation_ops.cpp
//
// The requests the host answers itself: the accessibility tree, actions by
// control id, synthetic input (key, text, pointer, wheel), settle, screenshot,
// host-started operations, the shared document and quit. Every handler runs
// on the UI thread between frames; input goes through the same path as the
// window's own events.
#include <sys/random.h>

#include <chrono>
#include <random>

#include "host/shell/event_loop.h"

namespace vumo_ui {

namespace {

std::expected<std::string, std::string> string_field(const Json& request, const char* name) {
  auto it = request.find(name);
  if (it == request.end() || !it->is_string()) {
    return std::unexpected(std::string("\"") + name + "\" must be a string");
  }
  return it->get<std::string>();
}

std::expected<double, std::string> number_field(const Json& request, const char* name,
                                                std::optional<double> fallback = std::nullopt) {
  auto it = request.find(name);
  if (it == request.end() || it->is_null()) {
    if (fallback) return *fallback;
    return std::unexpected(std::string("\"") + name + "\" is missing");
  }
  if (!it->is_number()) return std::unexpected(std::string("\"") + name + "\" must be a number");
  return it->get<double>();
}

}  // namespace

void EventLoop::install_automation_handlers() {
  auto& d = dispatcher_;

  d.set_handler("tree", [this](const Json&) -> AutomationOutcome {
    const auto now = std::chrono::steady_clock::now();
    if (frame_wanted(now)) update(now);
    std::optional<AccessNode> tree = accessibility_tree();
    if (!tree) tree = AccessNode("window", settings_.title).with_bounds(area());
    Json answer = Json::object();
    answer["tree"] = access_node_json(*tree);
    return answer;
  });

  d.set_handler("action", [this](const Json& request) -> AutomationOutcome {
    auto id = string_field(request, "id");
    if (!id) return automation_error(id.error());
    std::string kind_name = "default";
    if (auto it = request.find("kind"); it != request.end() && !it->is_null()) {
      if (!it->is_string()) return automation_error("\"kind\" must be a string");
      kind_name = it->get<std::string>();
    }
    auto kind = parse_action_kind(kind_name);
    if (!kind) return automation_error(kind.error());
    std::optional<std::string> value;
    if (auto it = request.find("value"); it != request.end() && !it->is_null()) {
      if (!it->is_string()) return automation_error("\"value\" must be a string");
      value = it->get<std::string>();
    }
    if (*kind == ActionKind::SetValue && !value) {
      return automation_error("set_value needs a \"value\"");
    }
    bool handled = false;
    if (!overlay_action(*id, *kind, value, handled)) handled = widget_->action(*id, *kind, value);
    dirty_ = true;
    return Json{{"handled", handled}};
  });

  d.set_handler("key", [this](const Json& request) -> AutomationOutcome {
    auto name = string_field(request, "key");
    if (!name) return automation_error(name.error());
    auto modifiers = parse_modifiers(request);
    if (!modifiers) return automation_error(modifiers.error());
    const auto code = keycode_from_name(*name);
    if (!code) return automation_error("unknown key: " + *name);
    const auto [key, character] = key_from_sdl(*code);
    const bool handled = deliver(Event{KeyPress{key, character, false}, *modifiers});
    deliver(Event{KeyRelease{key, character}, *modifiers});
    dirty_ = true;
    return Json{{"handled", handled}};
  });

  d.set_handler("text", [this](const Json& request) -> AutomationOutcome {
    auto text = string_field(request, "text");
    if (!text) return automation_error(text.error());
    const bool handled = deliver(Event{TextInputEvent{*text}, 0});
    dirty_ = true;
    return Json{{"handled", handled}};
  });

  d.set_handler("pointer", [this](const Json& request) -> AutomationOutcome {
    auto kind = string_field(request, "kind");
    if (!kind) return automation_error(kind.error());
    auto x = number_field(request, "x");
    if (!x) return automation_error(x.error());
    auto y = number_field(request, "y");
    if (!y) return automation_error(y.error());
    auto modifiers = parse_modifiers(request);
    if (!modifiers) return automation_error(modifiers.error());
    PointerButton button = PointerButton::Left;
    if (auto it = request.find("button"); it != request.end() && !it->is_null()) {
      if (!it->is_string()) return automation_error("\"button\" must be a string");
      auto parsed = parse_button(it->get<std::string>());
      if (!parsed) return automation_error(parsed.error());
      button = *parsed;
    }
    auto clicks = number_field(request, "clicks", 1.0);
    if (!clicks) return automation_error(clicks.error());
    const Point pos{*x, *y};
    Event event{PointerMove{pos}, *modifiers};
    if (*kind == "press") {
      event.kind = PointerPress{pos, button, std::max(1, static_cast<int>(*clicks))};
    } else if (*kind == "release") {
      event.kind = PointerRelease{pos, button};
    } else if (*kind != "move") {
      return automation_error("unknown pointer kind: " + *kind);
    }
    const bool handled = deliver(event);
    dirty_ = true;
    return Json{{"handled", handled}};
  });

  d.set_handler("wheel", [this](const Json& request) -> AutomationOutcome {
    auto x = number_field(request, "x", 0.0);
    auto y = number_field(request, "y", 0.0);
    auto lines_x = number_field(request, "lines_x", 0.0);
    auto lines_y = number_field(request, "lines_y", 0.0);
    for (const auto* field : {&x, &y, &lines_x, &lines_y}) {
      if (!*field) return automation_error(field->error());
    }
    auto modifiers = parse_modifiers(request);
    if (!modifiers) return automation_error(modifiers.error());
    Wheel wheel;
    wheel.pos = {*x, *y};
    if (request.contains("pixels_x") || request.contains("pixels_y")) {
      auto px = number_field(request, "pixels_x", 0.0);
      auto py = number_field(request, "pixels_y", 0.0);
      if (!px) return automation_error(px.error());
      if (!py) return automation_error(py.error());
      wheel.pixel_delta = Point{*px, *py};
    } else {
      wheel.line_delta = Point{*lines_x, *lines_y};
    }
    const bool handled = deliver(Event{wheel, *modifiers});
    dirty_ = true;
    return Json{{"handled", handled}};
  });

  d.set_handler("settle", [this](const Json& request) -> AutomationOutcome {
    auto timeout = number_field(request, "timeout_ms", 5000.0);
    if (!timeout) return automation_error(timeout.error());
    if (*timeout < 0) return automation_error("\"timeout_ms\" must not be negative");
    const auto ms = std::chrono::milliseconds(static_cast<long long>(*timeout));
    const auto deadline = std::chrono::steady_clock::now() + ms;
    // Answered from the loop, which keeps drawing meanwhile.
    return AutomationDeferred([this, deadline, ms]() -> std::optional<Json> {
      const auto now = std::chrono::steady_clock::now();
      if (settled(now)) return Json::object();
      if (now >= deadline) {
        return automation_error("not settled within " + std::to_string(ms.count()) + " ms");
      }
      return std::nullopt;
    });
  });

  d.set_handler("screenshot", [this](const Json& request) -> AutomationOutcome {
    auto path = string_field(request, "path");
    if (!path) return automation_error(path.error());
    if (auto written = write_png(*path); !written) return automation_error(written.error());
    return Json{{"path", *path}};
  });

  d.set_handler("start_operation", [this](const Json& request) -> AutomationOutcome {
    auto kind = string_field(request, "kind");
    if (!kind) return automation_error(kind.error());
    int mode = 0;
    if (auto it = request.find("mode"); it != request.end() && !it->is_null()) {
      if (!it->is_number_integer()) return automation_error("\"mode\" must be an integer");
      mode = it->get<int>();
    }
    std::string payload;
    if (auto it = request.find("payload"); it != request.end() && !it->is_null()) {
      // A payload is JSON text; an object given inline is taken as its text.
      payload = it->is_string() ? it->get<std::string>() : json_line(*it);
    }
    const OperationId id = OperationId::random();
    const OperationStart start = widget_->start_operation(id, mode, *kind, payload);
    dirty_ = true;
    Json answer = Json::object();
    answer["id"] = id.hex();
    switch (start.kind) {
      case OperationStart::Kind::NotHandled:
        answer["result"] = "not_handled";
        break;
      case OperationStart::Kind::Completed:
        answer["result"] = "completed";
        operations_.insert(id.hex());
        break;
      case OperationStart::Kind::Pending:
        answer["result"] = "pending";
        operations_.insert(id.hex());
        break;
      case OperationStart::Kind::Error:
        answer["result"] = "error";
        answer["error"] = start.error;
        break;
    }
    return answer;
  });

  d.set_handler("poll_operation", [this](const Json& request) -> AutomationOutcome {
    auto hex = string_field(request, "id");
    if (!hex) return automation_error(hex.error());
    const auto id = OperationId::parse(*hex);
    if (!id || !operations_.contains(id->hex())) {
      return automation_error("unknown operation: " + *hex);
    }
    bool cancel = false;
    if (auto it = request.find("cancel"); it != request.end() && !it->is_null()) {
      if (!it->is_boolean()) return automation_error("\"cancel\" must be true or false");
      cancel = it->get<bool>();
    }
    const OperationPoll poll = widget_->poll_operation(*id, cancel);
    dirty_ = true;
    Json answer = Json::object();
    switch (poll.kind) {
      case OperationPoll::Kind::Nothing:
        answer["result"] = "nothing";
        break;
      case OperationPoll::Kind::Completed:
        answer["result"] = "completed";
        answer["connects_or_browses"] = poll.connects_or_browses;
        break;
      case OperationPoll::Kind::Failed:
        answer["result"] = "failed";
        answer["code"] = poll.code;
        answer["message"] = poll.message;
        break;
      case OperationPoll::Kind::CancelAccepted:
        answer["result"] = "cancel_accepted";
        answer["message"] = poll.message;
        break;
      case OperationPoll::Kind::CancelRefused:
        answer["result"] = "cancel_refused";
        answer["code"] = poll.code;
        answer["message"] = poll.message;
        break;
    }
    return answer;
  });

  d.set_handler("document", [this](const Json&) -> AutomationOutcome {
    if (document_ == nullptr) return automation_error("no shared document is open");
    Json document = Json::parse(document_->to_json(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return automation_error("the document gave malformed JSON");
    Json answer = Json::object();
    answer["document"] = std::move(document);
    return answer;
  });

  d.set_handler("quit", [this](const Json&) -> AutomationOutcome {
    quit_ = true;
    return Json::object();
  });

  // Answered by the search and action layers once they are installed.
  for (const char* op : {"search", "resolve", "run_verb"}) {
    d.set_handler(
        op, [](const Json&) -> AutomationOutcome { return automation_error("not available"); });
  }
}

}  // namespace vumo_ui

// host/shell/automation_ops.cpp
//
// The requests the host answers itself: the accessibility tree, actions by
// control id, synthetic input (key, text, pointer, wheel), settle, screenshot,
// host-started operations, the shared document and quit; one handler per
// request, listed in one table. Every handler runs on the UI thread between
// frames; input goes through the same path as the window's own events. The
// request's fields are read and checked here, once: everything behind the
// handlers sees enums and typed values.
#include <algorithm>
#include <chrono>

#include "host/shell/event_loop.h"

namespace vumo_ui {

namespace {

using LoopHandler = AutomationOutcome (EventLoop::*)(const Json&);

// Pairs a request name with the EventLoop member that answers it, so adding a request means adding
// one row to the table in install_automation_handlers.
struct LoopRequest {
  const char* op;
  LoopHandler handler;
};

// "mode": 0 background (the default), 1 tracked, 2 immediate.
std::expected<OperationMode, std::string> operation_mode_field(const Json& request) {
  // A missing or null "mode" means Background. Only the integers 0, 1 and 2 are accepted: {"mode":
  // 1} gives Tracked. {"mode": 3}, 1.5 or the string "1" reach the error below.
  auto it = request.find("mode");
  if (it == request.end() || it->is_null()) return OperationMode::Background;
  if (it->is_number_integer()) {
    switch (it->get<long long>()) {
      case 0:
        return OperationMode::Background;
      case 1:
        return OperationMode::Tracked;
      case 2:
        return OperationMode::Immediate;
      default:
        break;
    }
  }
  return std::unexpected("\"mode\" must be 0 (background), 1 (tracked) or 2 (immediate)");
}

// Gives the wire name for each start kind. The switch has no default, so the final return covers a
// value outside the four enumerators.
const char* start_result_name(OperationStart::Kind kind) {
  switch (kind) {
    case OperationStart::Kind::NotHandled:
      return "not_handled";
    case OperationStart::Kind::Completed:
      return "completed";
    case OperationStart::Kind::Pending:
      return "pending";
    case OperationStart::Kind::Error:
      return "error";
  }
  return "error";
}

// "result" is always set. The other fields appear only with the kinds that carry them: Nothing
// answers {"result":"nothing"} alone, while Failed adds both code and message.
Json poll_answer(const OperationPoll& poll) {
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
}

// The reply shared by the action and input handlers: {"handled": true} or {"handled": false}.
Json handled_answer(bool handled) {
  return Json{{"handled", handled}};
}

}  // namespace

void EventLoop::install_automation_handlers() {
  // The table is static constexpr, so it is built once. Each entry's op string becomes the
  // dispatcher key for its member function.
  static constexpr LoopRequest REQUESTS[] = {
      {"tree", &EventLoop::answer_tree},
      {"action", &EventLoop::answer_action},
      {"key", &EventLoop::answer_key},
      {"text", &EventLoop::answer_text},
      {"pointer", &EventLoop::answer_pointer},
      {"wheel", &EventLoop::answer_wheel},
      {"settle", &EventLoop::answer_settle},
      {"screenshot", &EventLoop::answer_screenshot},
      {"start_operation", &EventLoop::answer_start_operation},
      {"poll_operation", &EventLoop::answer_poll_operation},
      {"document", &EventLoop::answer_document},
      {"quit", &EventLoop::answer_quit},
  };
  for (const LoopRequest& request : REQUESTS) {
    // Each handler captures this, so it calls into this loop and is only valid while the loop
    // lives.
    dispatcher_.set_handler(request.op, [this, handler = request.handler](const Json& body) {
      return (this->*handler)(body);
    });
  }
  // Answered by the search and action layers once they are installed.
  for (const char* op : {"search", "resolve", "run_verb"}) {
    // Until those layers register their own handlers, these three names still get an error answer
    // rather than being unknown requests.
    dispatcher_.set_handler(
        op, [](const Json&) -> AutomationOutcome { return automation_error("not available"); });
  }
}

AutomationOutcome EventLoop::answer_tree(const Json&) {
  const auto now = std::chrono::steady_clock::now();
  // Brings layout up to date when a frame is wanted, so that the tree reflects events delivered
  // since the last frame.
  if (frame_wanted(now)) update(now);
  std::optional<AccessNode> tree = accessibility_tree();
  // When the widget offers no tree, a bare window node with the settings title and the window area
  // is reported, so the answer always holds a tree.
  if (!tree) tree = AccessNode("window", settings_.title).with_bounds(area());
  Json answer = Json::object();
  answer["tree"] = access_node_json(*tree);
  return answer;
}

AutomationOutcome EventLoop::answer_action(const Json& request) {
  auto id = string_field(request, "id");
  if (!id) return automation_error(id.error());
  auto kind_name = optional_string_field(request, "kind");
  if (!kind_name) return automation_error(kind_name.error());
  // A missing "kind" means "default". "value" stays optional except for set_value, which the next
  // check enforces.
  auto kind = parse_action_kind(kind_name->value_or("default"));
  if (!kind) return automation_error(kind.error());
  auto value = optional_string_field(request, "value");
  if (!value) return automation_error(value.error());
  if (*kind == ActionKind::SetValue && !*value) {
    return automation_error("set_value needs a \"value\"");
  }
  bool handled = false;
  // The overlay gets the first chance. Only when overlay_action reports that it did not take the
  // action does the widget see it, and handled comes from whichever answered.
  if (!overlay_action(*id, *kind, *value, handled)) handled = widget_->action(*id, *kind, *value);
  // Set whether or not the action was handled, so the next loop pass draws a frame.
  dirty_ = true;
  return handled_answer(handled);
}

AutomationOutcome EventLoop::answer_key(const Json& request) {
  auto name = string_field(request, "key");
  if (!name) return automation_error(name.error());
  auto modifiers = parse_modifiers(request);
  if (!modifiers) return automation_error(modifiers.error());
  const auto code = keycode_from_name(*name);
  if (!code) return automation_error("unknown key: " + *name);
  // The name goes to a keycode and then to a key and character through the same translation the
  // window's own key events use.
  const auto [key, character] = key_from_sdl(*code);
  // A press followed by a release. The reply reports only whether the press was used.
  const bool handled = deliver(Event{KeyPress{key, character, false}, *modifiers});
  deliver(Event{KeyRelease{key, character}, *modifiers});
  dirty_ = true;
  return handled_answer(handled);
}

AutomationOutcome EventLoop::answer_text(const Json& request) {
  auto text = string_field(request, "text");
  if (!text) return automation_error(text.error());
  // Text input carries no modifiers.
  const bool handled = deliver(Event{TextInputEvent{*text}, 0});
  dirty_ = true;
  return handled_answer(handled);
}

AutomationOutcome EventLoop::answer_pointer(const Json& request) {
  auto kind = string_field(request, "kind");
  if (!kind) return automation_error(kind.error());
  auto x = number_field(request, "x");
  if (!x) return automation_error(x.error());
  auto y = number_field(request, "y");
  if (!y) return automation_error(y.error());
  auto modifiers = parse_modifiers(request);
  if (!modifiers) return automation_error(modifiers.error());
  auto button_name = optional_string_field(request, "button");
  if (!button_name) return automation_error(button_name.error());
  auto button = parse_button(button_name->value_or("left"));
  if (!button) return automation_error(button.error());
  // "clicks" defaults to 1.
  auto clicks = number_field(request, "clicks", 1.0);
  if (!clicks) return automation_error(clicks.error());

  const Point pos{*x, *y};
  // The event starts as a move, so "move" needs no branch of its own. An unknown kind is rejected
  // before anything is delivered.
  Event event{PointerMove{pos}, *modifiers};
  if (*kind == "press") {
    // The count is truncated and then raised to at least 1: 2.7 gives 2, while 0 or -3 give 1.
    event.kind = PointerPress{pos, *button, std::max(1, static_cast<int>(*clicks))};
  } else if (*kind == "release") {
    event.kind = PointerRelease{pos, *button};
  } else if (*kind != "move") {
    return automation_error("unknown pointer kind: " + *kind);
  }
  const bool handled = deliver(event);
  dirty_ = true;
  return handled_answer(handled);
}

AutomationOutcome EventLoop::answer_wheel(const Json& request) {
  auto x = number_field(request, "x", 0.0);
  auto y = number_field(request, "y", 0.0);
  auto lines_x = number_field(request, "lines_x", 0.0);
  auto lines_y = number_field(request, "lines_y", 0.0);
  auto pixels_x = number_field(request, "pixels_x", 0.0);
  auto pixels_y = number_field(request, "pixels_y", 0.0);
  // Every field has a default of 0. Errors are checked in the order listed, and the first failing
  // field is the one reported.
  for (const auto* field : {&x, &y, &lines_x, &lines_y, &pixels_x, &pixels_y}) {
    if (!*field) return automation_error(field->error());
  }
  auto modifiers = parse_modifiers(request);
  if (!modifiers) return automation_error(modifiers.error());
  Wheel wheel;
  wheel.pos = {*x, *y};
  // A precise (touchpad) scroll when pixels are given, else whole lines.
  if (request.contains("pixels_x") || request.contains("pixels_y")) {
    wheel.pixel_delta = Point{*pixels_x, *pixels_y};
  } else {
    wheel.line_delta = Point{*lines_x, *lines_y};
  }
  const bool handled = deliver(Event{wheel, *modifiers});
  dirty_ = true;
  return handled_answer(handled);
}

AutomationOutcome EventLoop::answer_settle(const Json& request) {
  // With no "timeout_ms", the wait is 5000 ms.
  auto timeout = number_field(request, "timeout_ms", 5000.0);
  if (!timeout) return automation_error(timeout.error());
  if (*timeout < 0) return automation_error("\"timeout_ms\" must not be negative");
  // A fractional timeout is truncated: 12.9 gives 12 ms.
  const auto limit = std::chrono::milliseconds(static_cast<long long>(*timeout));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Answered from the loop, which keeps drawing meanwhile.
  return AutomationDeferred([this, deadline, limit]() -> std::optional<Json> {
    const auto now = std::chrono::steady_clock::now();
    if (settled(now)) return Json::object();
    if (now >= deadline) {
      return automation_error("not settled within " + std::to_string(limit.count()) + " ms");
    }
    return std::nullopt;
  });
}

AutomationOutcome EventLoop::answer_screenshot(const Json& request) {
  auto path = string_field(request, "path");
  if (!path) return automation_error(path.error());
  // On success, the reply echoes the path it wrote.
  if (auto written = write_png(*path); !written) return automation_error(written.error());
  return Json{{"path", *path}};
}

AutomationOutcome EventLoop::answer_start_operation(const Json& request) {
  auto kind = string_field(request, "kind");
  if (!kind) return automation_error(kind.error());
  auto mode = operation_mode_field(request);
  if (!mode) return automation_error(mode.error());
  std::string payload;
  // A missing or null payload reaches the widget as an empty string.
  if (auto it = request.find("payload"); it != request.end() && !it->is_null()) {
    // A payload is JSON text; an object given inline is taken as its text.
    payload = it->is_string() ? it->get<std::string>() : json_line(*it);
  }
  // A fresh random id for every start. The request cannot choose it.
  const OperationId id = OperationId::random();
  const OperationStart start = widget_->start_operation(id, *mode, *kind, payload);
  dirty_ = true;
  // Completed and pending operations can be polled (a completed one answers
  // "nothing" from then on).
  if (start.kind == OperationStart::Kind::Completed ||
      start.kind == OperationStart::Kind::Pending) {
    // Only these ids are recorded, so polling an id whose start was NotHandled or Error is
    // answered as an unknown operation. Nothing here ever removes an entry.
    operations_.insert(id.hex());
  }
  Json answer = Json::object();
  answer["id"] = id.hex();
  answer["result"] = start_result_name(start.kind);
  // Only an Error start adds an "error" field. Every reply carries the id, even when nothing will
  // be pollable.
  if (start.kind == OperationStart::Kind::Error) answer["error"] = start.error;
  return answer;
}

AutomationOutcome EventLoop::answer_poll_operation(const Json& request) {
  auto hex = string_field(request, "id");
  if (!hex) return automation_error(hex.error());
  const auto id = OperationId::parse(*hex);
  // parse() accepts only 32 lower-case hex digits, so an id written in upper case is reported as
  // unknown even though it names the same bytes.
  if (!id || !operations_.contains(id->hex())) {
    return automation_error("unknown operation: " + *hex);
  }
  // "cancel" defaults to false, which is a plain progress poll.
  auto cancel = bool_field(request, "cancel", false);
  if (!cancel) return automation_error(cancel.error());
  // The widget's answer is passed on, shaped by poll_answer.
  const OperationPoll poll = widget_->poll_operation(*id, *cancel);
  dirty_ = true;
  return poll_answer(poll);
}

AutomationOutcome EventLoop::answer_document(const Json&) {
  if (document_ == nullptr) return automation_error("no shared document is open");
  // The document's text is parsed without exceptions, so malformed output becomes the error below
  // rather than a throw out of the handler.
  Json document = Json::parse(document_->to_json(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return automation_error("the document gave malformed JSON");
  Json answer = Json::object();
  answer["document"] = std::move(document);
  return answer;
}

AutomationOutcome EventLoop::answer_quit(const Json&) {
  // Only sets the flag and answers at once. As the widget protocol notes, a quit by automation
  // does not go through close_requested().
  quit_ = true;
  return Json::object();
}

}  // namespace vumo_ui

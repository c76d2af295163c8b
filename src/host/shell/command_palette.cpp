// host/shell/command_palette.cpp — the command palette's modes, keys, drawing and
// accessibility.
#include "host/shell/command_palette.h"

#include <algorithm>
#include <cmath>

namespace vumo_ui {

namespace {
constexpr std::size_t RESULT_LIMIT = 50;
constexpr double ROW = 34;
constexpr double MAX_ROWS = 10;
}  // namespace

// The two inputs are built once and reused; open and begin_verb reset their text and focus.
CommandPalette::CommandPalette()
    : query_(TextInput::local().with_id("palette_query")),
      argument_(TextInput::local().with_id("palette_argument")) {}

// Each open starts over: a blank query in Search mode, no resource, verb or message from the last
// session. It then lists the commands that apply now, because a blank query lists them.
void CommandPalette::open(AppWidget& widget) {
  open_ = true;
  mode_ = Mode::Search;
  query_.set_text("");
  query_.set_focused(true);
  argument_.set_focused(false);
  resource_.reset();
  verb_.reset();
  message_.clear();
  search(widget);
}

// Only the open flag and focus change; results_, resource_, verb_ and mode_ stay until the next
// open resets them.
void CommandPalette::close() {
  open_ = false;
  query_.set_focused(false);
  argument_.set_focused(false);
}

// A blank query (empty, or only spaces and tabs) lists widget.commands(). Any other query goes to
// widget.search capped at RESULT_LIMIT, and so does a blank one when there are no commands. The
// selection returns to the first row because the old index may lie past the new list.
void CommandPalette::search(AppWidget& widget) {
  results_.clear();
  if (query_.text().find_first_not_of(" \t") == std::string::npos) results_ = widget.commands();
  if (results_.empty()) results_ = widget.search(query_.text(), RESULT_LIMIT);
  selected_ = 0;
}

// Results in Search and the resource's verbs in Verbs. Every other mode gives zero, which hides
// the list in draw and empties it in accessibility.
std::size_t CommandPalette::list_size() const {
  if (mode_ == Mode::Search) return results_.size();
  if (mode_ == Mode::Verbs && resource_) return resource_->verbs.size();
  return 0;
}

// Maps a runner outcome to the next mode. Pending stays in Running so tick keeps polling, and
// Completed closes the palette. Cancelled, Failed and Error leave a message that Escape or Enter
// dismisses.
void CommandPalette::show_outcome(const VerbOutcome& outcome) {
  switch (outcome.kind) {
    case VerbOutcome::Kind::Pending:
      mode_ = Mode::Running;
      // Without a message of its own, a pending run of a verb labelled Drop reads "Running Drop…".
      message_ = outcome.message.empty()
                     ? "Running " + (verb_ ? verb_->label : std::string()) + "\u2026"
                     : outcome.message;
      message_is_error_ = !outcome.code.empty();
      return;
    case VerbOutcome::Kind::Completed:
      close();
      return;
    case VerbOutcome::Kind::Cancelled:
      mode_ = Mode::Message;
      message_ = outcome.message.empty() ? "Cancelled" : outcome.message;
      message_is_error_ = false;
      return;
    case VerbOutcome::Kind::Failed:
    case VerbOutcome::Kind::Error:
      mode_ = Mode::Message;
      // A failure without a message shows its code instead.
      message_ = outcome.message.empty() ? outcome.code : outcome.message;
      message_is_error_ = true;
      return;
  }
}

// Needs both a resolved resource and a chosen verb, or nothing runs. Only a verb that takes an
// argument receives the argument input's text; others get an empty string.
void CommandPalette::run(VerbRunner& runner) {
  if (!resource_ || !verb_) return;
  show_outcome(
      runner.start(*resource_, *verb_, verb_->argument ? argument_.text() : std::string()));
}

// Checks what a chosen verb needs, in this order. An unavailable verb only shows its message, a
// verb with an argument asks for it, a destructive one asks for confirmation, and any other runs
// at once. The verb is stored first so that a later Enter, confirmation or draw can reach it.
void CommandPalette::begin_verb(const vumo_actions::Verb& verb, VerbRunner& runner) {
  verb_ = verb;
  if (const auto& unavailable = verb.flags.unavailability()) {
    mode_ = Mode::Message;
    message_ = unavailable->message;
    message_is_error_ = true;
    return;
  }
  if (verb.argument) {
    mode_ = Mode::Argument;
    argument_.set_text(verb.argument->suggested);
    // A suggestion is replaced by what the user types.
    argument_.select_all();
    // Focus moves from the query to the argument, so typed keys edit the argument.
    argument_.set_focused(true);
    query_.set_focused(false);
    return;
  }
  // A destructive verb that has an argument is confirmed later, when Enter leaves Argument mode.
  if (verb.flags.is_destructive()) {
    mode_ = Mode::Confirm;
    return;
  }
  run(runner);
}

// Turns a search result into a resource. With default_verb (Enter) it begins the verb named in the
// result's target; without it (Tab or Right) it lists every verb of the resource. A target that
// does not parse, or a resource that no longer resolves, ends in Message mode with an error.
void CommandPalette::choose_result(std::size_t index, bool default_verb, AppWidget& widget,
                                   VerbRunner& runner) {
  if (index >= results_.size()) return;
  auto address = vumo_actions::parse_search_target(results_[index].target);
  if (!address) {
    mode_ = Mode::Message;
    message_ = "This result cannot be opened";
    message_is_error_ = true;
    return;
  }
  resource_ = widget.resolve_resource(address->resource_id);
  if (!resource_) {
    mode_ = Mode::Message;
    message_ = "This item is no longer available";
    message_is_error_ = true;
    return;
  }
  if (!default_verb) {
    mode_ = Mode::Verbs;
    selected_ = 0;
    return;
  }
  // If the target names a verb the resource lacks, the verb list is shown instead.
  const vumo_actions::Verb* verb = resource_->verb(address->verb_id);
  if (verb == nullptr) {
    mode_ = Mode::Verbs;
    selected_ = 0;
    return;
  }
  begin_verb(*verb, runner);
}

void CommandPalette::choose_verb(std::size_t index, VerbRunner& runner) {
  if (!resource_ || index >= resource_->verbs.size()) return;
  const vumo_actions::Verb verb = resource_->verbs[index];
  begin_verb(verb, runner);
}

// Polls without cancelling, and only in Running while the runner has a verb pending. A
// still-pending outcome is dropped, so the current progress message stays.
void CommandPalette::tick(VerbRunner& runner) {
  if (!open_ || mode_ != Mode::Running || !runner.pending()) return;
  const VerbOutcome outcome = runner.poll(false);
  if (outcome.kind != VerbOutcome::Kind::Pending) show_outcome(outcome);
}

// Keys that change the mode or the selection are handled first and return. Any other event,
// including keys that break out of the switch, goes to the input of the current mode below.
void CommandPalette::handle_event(const Event& event, AppWidget& widget, VerbRunner& runner) {
  if (const auto* key = std::get_if<KeyPress>(&event.kind)) {
    switch (key->key) {
      case Key::Escape:
        // Escape backs out one level. Search closes, Running asks the runner to cancel, Message
        // returns to a fresh search, and Verbs, Argument and Confirm step back.
        switch (mode_) {
          case Mode::Search:
            close();
            return;
          case Mode::Running:
            // poll(true) requests cancellation. If the verb is still pending, show_outcome keeps
            // the palette in Running.
            show_outcome(runner.poll(true));
            return;
          case Mode::Message:
            // While a verb is still pending, the message is only left and Running returns, so tick
            // resumes following it.
            if (!runner.pending()) {
              mode_ = Mode::Search;
              query_.set_focused(true);
              search(widget);
            } else {
              mode_ = Mode::Running;
            }
            return;
          default:
            // Argument and Confirm go back to the verb list when a resource is held. Verbs, or
            // either of those without a resource, goes back to Search with the old results, which
            // are not searched again.
            mode_ = resource_ && mode_ != Mode::Verbs ? Mode::Verbs : Mode::Search;
            argument_.set_focused(false);
            query_.set_focused(mode_ == Mode::Search);
            selected_ = 0;
            return;
        }
      case Key::Up:
        // Up and Down wrap around: with 5 rows, Up from row 0 selects row 4, and Down from row 4
        // selects row 0. The size check avoids a modulo by zero on an empty list.
        if (list_size() > 0) selected_ = selected_ == 0 ? list_size() - 1 : selected_ - 1;
        return;
      case Key::Down:
        if (list_size() > 0) selected_ = (selected_ + 1) % list_size();
        return;
      case Key::Tab:
      case Key::Right:
        // Outside Search, or with no results, these keys break out of the switch, so the text
        // input receives them.
        if (mode_ == Mode::Search && !results_.empty()) {
          choose_result(selected_, false, widget, runner);
          return;
        }
        break;
      case Key::Enter:
        switch (mode_) {
          case Mode::Search:
            // With no results the index is out of range, and choose_result does nothing.
            choose_result(selected_, true, widget, runner);
            return;
          case Mode::Verbs:
            choose_verb(selected_, runner);
            return;
          case Mode::Argument:
            argument_.set_focused(false);
            if (verb_ && verb_->flags.is_destructive()) {
              mode_ = Mode::Confirm;
            } else {
              run(runner);
            }
            return;
          case Mode::Confirm:
            run(runner);
            return;
          case Mode::Message:
            // Enter dismisses a message only when no verb is pending.
            if (!runner.pending()) close();
            return;
          case Mode::Running:
            return;
        }
        return;
      default:
        break;
    }
  }
  // The search reruns only when the event actually changed the query, so caret moves keep the
  // selection.
  if (mode_ == Mode::Search) {
    const std::string before = query_.text();
    query_.handle_event(event);
    if (query_.text() != before) search(widget);
  } else if (mode_ == Mode::Argument) {
    argument_.handle_event(event);
  } else if (mode_ == Mode::Confirm) {
    // Besides Enter, a lowercase y also confirms; other keys do nothing in Confirm.
    if (const auto* key = std::get_if<KeyPress>(&event.kind);
        key && key->key == Key::Character && key->character == U'y') {
      run(runner);
    }
  }
}

// Lays the palette out from the top on each frame: box, input line, list rows, message, and a hint
// at the bottom. box_ is stored so accessibility reports the bounds last drawn.
void CommandPalette::draw(Scene& scene, TextRenderer& renderer, const Theme& theme,
                          const Rect& window) {
  if (!open_) return;
  const Colors& c = theme.colors;
  // Lengths that hold text grow with the text scale.
  const double scale = theme.text_scale > 0 ? theme.text_scale : 1.0;
  const auto em = [scale](double v) { return v * scale; };
  scene.fill_rect(window, BLACK.with_alpha_f(0.35));
  // The box is at most 640 scaled units wide, leaves 20 on each side when it can, and is never
  // under 200. At scale 1 in a 1280 by 800 window it is 640 wide, starts at x 320, and its top is
  // at y 80.
  const double width = std::min(em(640.0), std::max(window.width() - 40.0, 200.0));
  const double x0 = window.x0 + (window.width() - width) / 2;
  const double y0 = window.y0 + std::min(80.0, window.height() * 0.1);
  const double row_height = em(ROW);
  // Rows that fit in the window below the input, at most MAX_ROWS.
  const bool has_message = mode_ == Mode::Running || mode_ == Mode::Message ||
                           mode_ == Mode::Confirm || mode_ == Mode::Argument;
  std::string text;
  Color color = c.text;
  if (mode_ == Mode::Argument && verb_ && verb_->argument) {
    text = verb_->argument->label + " \u2014 Enter to continue, Escape to go back";
    color = c.text_muted;
  } else if (mode_ == Mode::Confirm && verb_) {
    text = verb_->label + "? This may change data. Enter runs it, Escape goes back.";
    color = c.danger;
  } else {
    text = message_;
    // While running the message uses the accent colour; otherwise it uses danger for errors and
    // success for the rest.
    color = mode_ == Mode::Running ? c.accent : (message_is_error_ ? c.danger : c.success);
  }
  const std::vector<std::string> message =
      has_message ? wrap_text(renderer, text, 12.5, std::max(width - 44, 1.0))
                  : std::vector<std::string>{};
  const double message_pitch = renderer.line_height(12.5) + em(2);
  // The message block is its lines (at least one) plus 20 above and 24 below; without a message it
  // takes no height.
  const double message_h =
      has_message
          ? em(20) + message_pitch * static_cast<double>(std::max<std::size_t>(message.size(), 1)) +
                em(24)
          : 0.0;
  // The fixed part is the input band (56), the message block and the hint band (30).
  const double fixed = em(56) + message_h + em(30);
  const auto room_rows = static_cast<std::size_t>(
      std::max(0.0, std::floor((window.y1 - y0 - 8 - fixed) / row_height)));
  const std::size_t rows = std::min({list_size(), static_cast<std::size_t>(MAX_ROWS), room_rows});
  const double list_h = static_cast<double>(rows) * row_height;
  const double height = fixed + list_h;
  box_ = {x0, y0, x0 + width, y0 + height};
  scene.fill_rounded_rect(box_, corner_radius(box_, 12), c.surface);
  scene.stroke_rounded_rect(box_, corner_radius(box_, 12), c.border, 1);

  // The input line: the query, or the argument being typed.
  const Rect input{x0 + 14, y0 + em(12), x0 + width - 14, y0 + em(44)};
  scene.fill_rounded_rect(input, corner_radius(input, 6), c.surface_muted);
  scene.stroke_rounded_rect(input, corner_radius(input, 6), c.border_focus, 1.5);
  const Rect inner{input.x0 + 10, input.y0 + em(7), input.x1 - 10, input.y1 - em(7)};
  if (mode_ == Mode::Argument) {
    argument_.draw(scene, renderer, theme, inner);
  } else if (mode_ == Mode::Search) {
    if (query_.text().empty()) {
      renderer.draw_text(scene,
                         elide(renderer, "Search connections, tables, queries and commands\u2026",
                               13, inner.width()),
                         c.text_muted, {inner.x0, inner.y0}, 13, inner.width());
    }
    query_.draw(scene, renderer, theme, inner);
  } else if (resource_) {
    renderer.draw_text(scene, elide(renderer, resource_->title, 13, inner.width()), c.text,
                       {inner.x0, inner.y0}, 13, inner.width());
  }

  double y = y0 + em(56);
  // Scrolls so the selection becomes the last visible row once it passes the bottom. With 10 rows
  // and index 12 selected, indexes 3 to 12 show.
  const std::size_t first = selected_ >= rows && rows > 0 ? selected_ - rows + 1 : 0;
  for (std::size_t k = 0; k < rows; ++k) {
    const std::size_t i = first + k;
    const Rect row{x0 + 8, y, x0 + width - 8, y + row_height - 2};
    if (i == selected_)
      scene.fill_rounded_rect(row, corner_radius(row, 6), c.accent.with_alpha_f(0.25));
    // Texts that do not fit end in "…"; the kind or the reason keeps its place
    // at the right.
    if (mode_ == Mode::Search) {
      const SearchResult& r = results_[i];
      const double sw = renderer.measure(r.source, 10.5);
      // The title gets the row width minus 10 padding on each side, the source's width and a 12
      // gap, so the source on the right is never covered.
      const double title_room = std::max(row.width() - 20 - sw - 12, 0.0);
      renderer.draw_text(scene, elide(renderer, r.title, 13, title_room), c.text,
                         {row.x0 + 10, row.y0 + em(2)}, 13);
      renderer.draw_text(scene, elide(renderer, r.subtitle, 10.5, row.width() - 20), c.text_muted,
                         {row.x0 + 10, row.y0 + em(19)}, 10.5);
      renderer.draw_text(scene, r.source, c.text_muted, {row.x1 - 10 - sw, row.y0 + em(4)}, 10.5);
    } else {
      const vumo_actions::Verb& v = resource_->verbs[i];
      const bool unavailable = v.flags.unavailability().has_value();
      const std::string& reason = unavailable ? v.flags.unavailability()->message : std::string();
      const double mw =
          unavailable ? std::min(renderer.measure(reason, 10.5), row.width() * 0.5) : 0.0;
      const double label_room = std::max(row.width() - 20 - (mw > 0 ? mw + 12 : 0.0), 0.0);
      renderer.draw_text(
          scene, elide(renderer, v.label + (v.argument ? "\u2026" : ""), 13, label_room),
          unavailable ? c.text_muted : (v.flags.is_destructive() ? c.danger : c.text),
          {row.x0 + 10, row.y0 + em(8)}, 13);
      if (unavailable) {
        renderer.draw_text(scene, elide(renderer, reason, 10.5, mw), c.text_muted,
                           {row.x1 - 10 - mw, row.y0 + em(10)}, 10.5);
      }
    }
    y += row_height;
  }

  if (has_message) {
    double line_top = y + em(10);
    for (const std::string& line : message) {
      renderer.draw_text(scene, line, color, {x0 + 22, line_top}, 12.5);
      line_top += message_pitch;
    }
  }
  // The hint sits 24 above the bottom of the box, inside the 30 counted in the fixed part.
  const char* hint =
      mode_ == Mode::Running ? "Esc cancels"
      : mode_ == Mode::Search
          ? "\u2191\u2193 choose  \u00b7  \u21b5 run  \u00b7  Tab all actions  \u00b7  Esc close"
          : "\u21b5 confirm  \u00b7  Esc back";
  renderer.draw_text(scene, elide(renderer, hint, 10.5, width - 32), c.text_muted,
                     {x0 + 16, box_.y1 - em(24)}, 10.5);
}

// Mirrors the drawn state: a dialog holding the active text field, the current list and, in some
// modes, a status and a Run button. The ids used here are the ones action accepts.
AccessNode CommandPalette::accessibility() const {
  AccessNode root("dialog", "Command palette");
  root.with_description("Search and run commands").with_bounds(box_);
  AccessNode field("text field", mode_ == Mode::Argument && verb_ && verb_->argument
                                     ? verb_->argument->label
                                     : "Search commands");
  field.with_id(mode_ == Mode::Argument ? "palette.argument" : "palette.query")
      .with_value(mode_ == Mode::Argument ? argument_.text() : query_.text())
      .with_state("focused");
  root.add_child(std::move(field));
  AccessNode list("list", mode_ == Mode::Verbs ? "Actions" : "Results");
  const std::size_t n = list_size();
  for (std::size_t i = 0; i < n; ++i) {
    AccessNode item("list item", "");
    if (mode_ == Mode::Search) {
      item.label = results_[i].title;
      // Results are addressed by position and verbs by id, matching how action parses the two.
      item.with_description(results_[i].subtitle).with_id("palette.result:" + std::to_string(i));
    } else {
      const auto& v = resource_->verbs[i];
      item.label = v.label;
      item.with_id("palette.verb:" + v.id);
      if (v.flags.unavailability()) {
        item.with_state("unavailable").with_description(v.flags.unavailability()->message);
      }
    }
    // Positions are 1-based: the third of 12 items is reported as 3 of 12.
    item.with_position(i + 1, n);
    if (i == selected_) item.with_state("selected");
    list.add_child(std::move(item));
  }
  root.add_child(std::move(list));
  if (mode_ == Mode::Running || mode_ == Mode::Message || mode_ == Mode::Confirm) {
    AccessNode status("status", mode_ == Mode::Confirm && verb_ ? verb_->label + "?" : message_);
    status.with_id("palette.status");
    if (mode_ == Mode::Running) status.with_state("busy");
    root.add_child(std::move(status));
  }
  if (mode_ == Mode::Confirm) {
    AccessNode confirm("button", "Run");
    confirm.with_id("palette.confirm");
    root.add_child(std::move(confirm));
  }
  return root;
}

// Lets automation drive the palette. It returns false, leaving the action to others, when the
// palette is closed, when the id is not under "palette.", or when the mode does not fit the id.
bool CommandPalette::action(std::string_view id, ActionKind kind,
                            const std::optional<std::string>& value, AppWidget& widget,
                            VerbRunner& runner) {
  if (!open_ || !id.starts_with("palette.")) return false;
  if (id == "palette.query" && kind == ActionKind::SetValue && value && mode_ == Mode::Search) {
    query_.set_text(*value);
    search(widget);
    return true;
  }
  if (id == "palette.argument" && kind == ActionKind::SetValue && value &&
      mode_ == Mode::Argument) {
    argument_.set_text(*value);
    return true;
  }
  if (id == "palette.confirm" && mode_ == Mode::Confirm && kind == ActionKind::Default) {
    run(runner);
    return true;
  }
  if (id.starts_with("palette.result:") && mode_ == Mode::Search) {
    std::size_t index = 0;
    // The part after "palette.result:" (15 characters) must be decimal digits, so
    // "palette.result:3" addresses index 3. Any other character leaves the action unhandled.
    for (char ch : id.substr(15)) {
      if (ch < '0' || ch > '9') return false;
      index = index * 10 + static_cast<std::size_t>(ch - '0');
    }
    if (index >= results_.size()) return false;
    selected_ = index;
    // Other kinds only move the selection; Default also runs the result's default verb.
    if (kind == ActionKind::Default) choose_result(index, true, widget, runner);
    return true;
  }
  if (id.starts_with("palette.verb:") && mode_ == Mode::Verbs && resource_) {
    // "palette.verb:" is 13 characters. The rest is matched against verb ids, and an id that
    // matches none falls through to false.
    const std::string_view verb_id = id.substr(13);
    for (std::size_t i = 0; i < resource_->verbs.size(); ++i) {
      if (resource_->verbs[i].id == verb_id) {
        selected_ = i;
        if (kind == ActionKind::Default) choose_verb(i, runner);
        return true;
      }
    }
  }
  return false;
}

}  // namespace vumo_ui

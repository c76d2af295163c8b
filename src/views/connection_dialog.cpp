// views/connection_dialog.cpp
//
// The seven host text inputs exist for the dialog's whole life; an engine
// switch only changes which of them are drawn, hit-tested, reached by Tab
// and listed for accessibility, so texts typed for hidden fields survive.

#include "views/connection_dialog.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "views/workspace_palette.h"

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::Color;
using vumo_ui::Point;
using vumo_ui::Rect;

namespace {

constexpr double BOX_WIDTH = 460;
constexpr double BOX_HEIGHT_SERVER = 512;
constexpr double BOX_HEIGHT_SQLITE = 320;
constexpr double SIDE = 24;
constexpr double ROW_TOP = 104;
constexpr double ROW_HEIGHT = 56;
constexpr double PITCH = (BOX_WIDTH - 2 * SIDE) / 3;
constexpr double INPUT_INSET = 10;

struct FieldInfo {
  std::string_view input_id;
  std::string_view key;
  std::string_view label;
  std::string_view access_label;
};

constexpr FieldInfo FIELDS[DIALOG_FIELD_COUNT] = {
    {"db_connection_name", "name", "Name", "Connection name"},
    {"db_connection_host", "host", "Host", "Host"},
    {"db_connection_port", "port", "Port", "Port"},
    {"db_connection_database", "database", "Database", "Database"},
    {"db_connection_user", "user", "User", "User"},
    {"db_connection_password", "password", "Password", "Password"},
    {"db_connection_file_path", "file-path", "SQLite file path", "SQLite file path"},
};

const FieldInfo& info(DialogField field) {
  return FIELDS[static_cast<std::size_t>(field)];
}

bool is_server(EngineKind engine) {
  return engine != EngineKind::SQLite;
}

// Drawing order of the segments and order of the accessibility radios.
constexpr EngineKind SEGMENT_ORDER[] = {EngineKind::SQLite, EngineKind::PostgreSQL,
                                        EngineKind::MySQL};
constexpr EngineKind ACCESS_ORDER[] = {EngineKind::PostgreSQL, EngineKind::MySQL,
                                       EngineKind::SQLite};

// Field rows of each engine: one or two fields per row.
using FieldRow = std::vector<DialogField>;
std::vector<FieldRow> field_rows(EngineKind engine) {
  if (!is_server(engine)) return {{DialogField::Name}, {DialogField::FilePath}};
  return {{DialogField::Name},
          {DialogField::Host, DialogField::Port},
          {DialogField::Database},
          {DialogField::User, DialogField::Password}};
}

std::optional<DialogField> field_by_key(std::string_view key) {
  for (std::size_t i = 0; i < DIALOG_FIELD_COUNT; ++i) {
    if (FIELDS[i].key == key) return static_cast<DialogField>(i);
  }
  return std::nullopt;
}

std::optional<EngineKind> engine_by_key(std::string_view key) {
  for (EngineKind engine : ACCESS_ORDER) {
    if (engine_key(engine) == key) return engine;
  }
  return std::nullopt;
}

}  // namespace

std::string_view dialog_field_key(DialogField field) {
  return info(field).key;
}

std::vector<DialogField> dialog_field_order(EngineKind engine) {
  if (!is_server(engine)) return {DialogField::Name, DialogField::FilePath};
  return {DialogField::Name,     DialogField::Host, DialogField::Port,
          DialogField::Database, DialogField::User, DialogField::Password};
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

ConnectionDialog::ConnectionDialog() {
  for (std::size_t i = 0; i < DIALOG_FIELD_COUNT; ++i) {
    const auto field = static_cast<DialogField>(i);
    std::string initial;
    if (field == DialogField::Host) initial = "localhost";
    if (field == DialogField::Port) initial = "5432";
    inputs_[i] = vumo_ui::TextInput::local()
                     .with_id(std::string(FIELDS[i].input_id))
                     .with_initial_value(std::move(initial))
                     .masked(field == DialogField::Password);
  }
}

void ConnectionDialog::open() {
  open_ = true;
  engine_ = EngineKind::PostgreSQL;
  input(DialogField::Name).set_text("New connection");
  input(DialogField::Host).set_text("localhost");
  input(DialogField::Port).set_text("5432");
  input(DialogField::Database).set_text("");
  input(DialogField::User).set_text("");
  input(DialogField::Password).set_text("");
  input(DialogField::FilePath).set_text("");
  focus(DialogField::Name);
}

void ConnectionDialog::close() {
  open_ = false;
  focus(std::nullopt);
  // The password lives on only in a saved record; open() would clear it anyway.
  input(DialogField::Password).set_text("");
}

void ConnectionDialog::focus(std::optional<DialogField> field) {
  focused_ = field;
  for (std::size_t i = 0; i < DIALOG_FIELD_COUNT; ++i) {
    inputs_[i].set_focused(field && static_cast<std::size_t>(*field) == i);
  }
}

void ConnectionDialog::switch_engine(EngineKind engine) {
  engine_ = engine;
  if (is_server(engine) && input(DialogField::Port).text().empty()) {
    input(DialogField::Port).set_text(engine == EngineKind::MySQL ? "3306" : "5432");
  }
  if (focused_) {
    const auto order = field_order();
    if (std::find(order.begin(), order.end(), *focused_) == order.end()) {
      focus(DialogField::Name);
    }
  }
}

ConnectionConfig ConnectionDialog::save() {
  ConnectionConfig config;
  config.id = Uuid::random();
  config.name = std::string(trim_unicode(text(DialogField::Name)));
  if (config.name.empty()) config.name = "Untitled";
  config.engine = engine_;
  config.host = text(DialogField::Host);
  config.port = parse_port(text(DialogField::Port)).value_or(default_port(engine_));
  config.database = text(DialogField::Database);
  config.user = text(DialogField::User);
  config.password = text(DialogField::Password);
  config.file_path = text(DialogField::FilePath);
  config.is_sample = false;
  config.connected = false;
  close();
  return config;
}

const std::string& ConnectionDialog::text(DialogField field) const {
  return input(field).text();
}

void ConnectionDialog::set_text(DialogField field, std::string text) {
  input(field).set_text(std::move(text));
}

void ConnectionDialog::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                            const vumo_ui::Theme& theme, const Rect& window) {
  if (!open_) return;
  const vumo_ui::Colors& colors = theme.colors;
  const WorkspacePalette palette = WorkspacePalette::from(colors);
  const bool server = is_server(engine_);

  scene.fill_rect(window, Color{0, 0, 0, 150 / 255.0});

  const double height = server ? BOX_HEIGHT_SERVER : BOX_HEIGHT_SQLITE;
  const double box_left = window.x0 + (window.width() - BOX_WIDTH) / 2;
  const double box_top = window.y0 + (window.height() - height) / 2;
  box_ = Rect{box_left, box_top, box_left + BOX_WIDTH, box_top + height};
  scene.fill_rounded_rect(box_, vumo_ui::corner_radius(box_, 12), colors.surface);
  scene.stroke_rounded_rect(box_, vumo_ui::corner_radius(box_, 12), colors.border, 1);

  renderer.draw_text(scene, "New connection", colors.text, {box_.x0 + SIDE, box_.y0 + 20}, 18);

  engine_targets_.clear();
  for (std::size_t i = 0; i < std::size(SEGMENT_ORDER); ++i) {
    const EngineKind engine = SEGMENT_ORDER[i];
    const double x = box_.x0 + SIDE + PITCH * static_cast<double>(i);
    const Rect segment{x, box_.y0 + 56, x + PITCH - 6, box_.y0 + 88};
    engine_targets_.emplace_back(engine, segment);
    const double radius = vumo_ui::corner_radius(segment, 6);
    Color label_color = colors.text;
    if (engine == engine_) {
      scene.fill_rounded_rect(segment, radius, colors.accent);
      label_color = vumo_ui::WHITE;
    } else {
      scene.fill_rounded_rect(
          segment, radius, segment.contains(pointer_) ? palette.hover_fill : colors.surface_muted);
      scene.stroke_rounded_rect(segment, radius, colors.border, 1);
    }
    const std::string_view label = engine_label(engine);
    const double label_width = renderer.measure(label, 12.5);
    renderer.draw_text(scene, label, label_color,
                       {segment.x0 + (segment.width() - label_width) / 2, segment.y0 + 8}, 12.5);
  }

  field_targets_.clear();
  double y = box_.y0 + ROW_TOP;
  for (const FieldRow& row : field_rows(engine_)) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      const DialogField field = row[j];
      double left = box_.x0 + SIDE;
      double right = box_.x0 + BOX_WIDTH - SIDE;
      if (row.size() == 2) {
        if (j == 0) {
          right = box_.x0 + SIDE + 280.16;
        } else {
          left = box_.x0 + 316.16;
        }
      }
      renderer.draw_text(scene, info(field).label, colors.text_muted, {left, y}, 11);
      const Rect input_box{left, y + 16, right, y + 44};
      const double radius = vumo_ui::corner_radius(input_box, 6);
      scene.fill_rounded_rect(input_box, radius, colors.surface_muted);
      if (focused_ == field) {
        scene.stroke_rounded_rect(input_box, radius, colors.border_focus, 1.5);
      } else {
        scene.stroke_rounded_rect(input_box, radius, colors.border, 1);
      }
      input(field).draw(
          scene, renderer, theme,
          {input_box.x0 + INPUT_INSET, input_box.y0, input_box.x1 - INPUT_INSET, input_box.y1});
      field_targets_.emplace_back(field, input_box);
    }
    y += ROW_HEIGHT;
  }

  if (server) {
    renderer.draw_text(
        scene, "The password is kept in memory for this session only and is never written to disk.",
        colors.text_muted, {box_.x0 + SIDE, y + 2}, 10.5, 412.0);
  }

  cancel_ = Rect{box_.x1 - 200, box_.y1 - 48, box_.x1 - 110, box_.y1 - 16};
  save_ = Rect{box_.x1 - 100, box_.y1 - 48, box_.x1 - 24, box_.y1 - 16};
  vumo_ui::Button::paint(scene, renderer, theme, cancel_, "Cancel", vumo_ui::ButtonStyle::Secondary,
                         cancel_.contains(pointer_));
  vumo_ui::Button::paint(scene, renderer, theme, save_, "Save", vumo_ui::ButtonStyle::Primary,
                         save_.contains(pointer_));
}

void ConnectionDialog::focus_next() {
  const auto order = field_order();
  if (!focused_) {
    focus(order.front());
    return;
  }
  std::size_t position = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == *focused_) position = i;
  }
  focus(order[(position + 1) % order.size()]);
}

ConnectionDialog::Outcome ConnectionDialog::handle_event(const vumo_ui::Event& event) {
  if (!open_) return {};
  Outcome outcome{.handled = true};

  if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) {
    pointer_ = move->pos;
    for (DialogField field : field_order()) input(field).handle_event(event);
    return outcome;
  }

  if (const auto* press = std::get_if<vumo_ui::PointerPress>(&event.kind);
      press && press->button == vumo_ui::PointerButton::Left) {
    const Point p = press->pos;
    if (cancel_.contains(p)) {
      close();
      return outcome;
    }
    if (save_.contains(p)) {
      outcome.saved = save();
      return outcome;
    }
    for (const auto& [engine, rect] : engine_targets_) {
      if (rect.contains(p)) {
        switch_engine(engine);
        return outcome;
      }
    }
    focus(std::nullopt);
    for (const auto& [field, rect] : field_targets_) {
      if (rect.contains(p)) {
        focus(field);
        input(field).handle_event(event);
        return outcome;
      }
    }
    if (!box_.contains(p)) close();
    return outcome;
  }

  if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
    switch (key->key) {
      case vumo_ui::Key::Enter:
        outcome.saved = save();
        return outcome;
      case vumo_ui::Key::Tab:
        focus_next();
        return outcome;
      case vumo_ui::Key::Escape:
        close();
        return outcome;
      default:
        break;
    }
  }

  if (focused_) input(*focused_).handle_event(event);
  return outcome;
}

std::optional<AccessNode> ConnectionDialog::accessibility() const {
  if (!open_) return std::nullopt;
  AccessNode root("dialog", "New database connection");
  root.with_description("Enter connection details. Passwords stay on this device.");

  AccessNode engines("group", "Database engine");
  for (EngineKind engine : ACCESS_ORDER) {
    AccessNode radio("radio button", std::string(engine_label(engine)));
    radio.with_id("db.modal.engine:" + std::string(engine_key(engine)));
    if (engine == engine_) radio.with_state("selected");
    engines.add_child(std::move(radio));
  }
  root.add_child(std::move(engines));

  for (DialogField field : field_order()) {
    AccessNode node("text field", std::string(info(field).access_label));
    node.with_id("db.modal.field:" + std::string(info(field).key));
    if (field == DialogField::Password) {
      node.with_state("password");
    } else {
      node.with_value(text(field));
    }
    root.add_child(std::move(node));
  }
  root.add_child(std::move(AccessNode("button", "Cancel").with_id("db.modal.cancel")));
  root.add_child(std::move(AccessNode("button", "Save connection").with_id("db.modal.save")));
  return root;
}

ConnectionDialog::Outcome ConnectionDialog::action(std::string_view control_id, ActionKind kind,
                                                   const std::optional<std::string>& value) {
  if (!open_) return {};
  if (control_id == "db.modal.cancel") {
    if (kind != ActionKind::Default) return {};
    close();
    return {.handled = true};
  }
  if (control_id == "db.modal.save") {
    if (kind != ActionKind::Default) return {};
    return {.handled = true, .saved = save()};
  }
  constexpr std::string_view engine_prefix = "db.modal.engine:";
  if (control_id.starts_with(engine_prefix)) {
    const auto engine = engine_by_key(control_id.substr(engine_prefix.size()));
    if (!engine || (kind != ActionKind::Default && kind != ActionKind::Toggle)) return {};
    switch_engine(*engine);
    return {.handled = true};
  }
  constexpr std::string_view field_prefix = "db.modal.field:";
  if (control_id.starts_with(field_prefix)) {
    const auto field = field_by_key(control_id.substr(field_prefix.size()));
    if (!field) return {};
    if (kind == ActionKind::SetValue) {
      if (!value) return {};
      input(*field).set_text(*value);
      focus(*field);
      return {.handled = true};
    }
    if (kind == ActionKind::Default || kind == ActionKind::Focus) {
      focus(*field);
      return {.handled = true};
    }
  }
  return {};
}

}  // namespace db_client

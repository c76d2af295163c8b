// views/connection_dialog.h
//
// The modal "New connection" form. While open it is drawn above everything,
// receives every input event and supplies the whole accessibility tree.
// Saving yields a new ConnectionConfig (password included, in memory only)
// that the caller hands to the application; the dialog itself never touches
// the document or the Session. UI thread only.
//
// Fields have a fixed numbering; the server engines show 0–5, SQLite shows
// 0 and 6. Hidden fields keep their text (and it is saved) until the next
// open.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/connection_config.h"
#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/access.h"
#include "host/ui/events.h"
#include "host/ui/widgets.h"

namespace db_client {

enum class DialogField { Name = 0, Host, Port, Database, User, Password, FilePath };
inline constexpr std::size_t DIALOG_FIELD_COUNT = 7;

// "name", "host", "port", "database", "user", "password", "file-path".
[[nodiscard]] std::string_view dialog_field_key(DialogField field);
// The fields shown for an engine, in Tab order.
[[nodiscard]] std::vector<DialogField> dialog_field_order(EngineKind engine);
// An optional "+", then one or more ASCII digits and nothing else, at most
// 65535; none for anything else.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

class ConnectionDialog {
 public:
  // What an event or action did: whether it was used, and the record a save
  // produced.
  struct Outcome {
    bool handled = false;
    std::optional<ConnectionConfig> saved;
  };

  ConnectionDialog();

  // Opens with PostgreSQL, name "New connection", host "localhost", port
  // "5432", the other texts empty, and the name focused.
  void open();
  // Closes and clears the focus (and forgets the typed password).
  void close();
  [[nodiscard]] bool is_open() const { return open_; }

  void focus(std::optional<DialogField> field);
  [[nodiscard]] std::optional<DialogField> focused() const { return focused_; }

  // Selects the engine; a server engine fills an empty port with its
  // default; a focused field hidden by the switch hands the focus to Name.
  void switch_engine(EngineKind engine);
  [[nodiscard]] EngineKind engine() const { return engine_; }

  // Builds the record from the texts (name trimmed, "Untitled" when empty;
  // port parsed, the engine's default when it does not parse) and closes.
  [[nodiscard]] ConnectionConfig save();

  // Draws the scrim, box, engine segments, fields, note and buttons, and
  // records the targets for the next events. Nothing while closed.
  void draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer, const vumo_ui::Theme& theme,
            const vumo_ui::Rect& window);
  // While open every event is handled (Enter saves, Tab moves the focus,
  // Escape closes, presses hit the last frame's targets); while closed none.
  Outcome handle_event(const vumo_ui::Event& event);

  // The dialog's tree while open; none while closed.
  [[nodiscard]] std::optional<vumo_ui::AccessNode> accessibility() const;
  // Actions on "db.modal.*" ids while open; anything else is not handled.
  Outcome action(std::string_view control_id, vumo_ui::ActionKind kind,
                 const std::optional<std::string>& value);

  [[nodiscard]] const std::string& text(DialogField field) const;
  void set_text(DialogField field, std::string text);
  [[nodiscard]] std::vector<DialogField> field_order() const { return dialog_field_order(engine_); }

  // Targets of the last frame.
  [[nodiscard]] const vumo_ui::Rect& box() const { return box_; }
  [[nodiscard]] const vumo_ui::Rect& cancel_rect() const { return cancel_; }
  [[nodiscard]] const vumo_ui::Rect& save_rect() const { return save_; }
  [[nodiscard]] const std::vector<std::pair<EngineKind, vumo_ui::Rect>>& engine_targets() const {
    return engine_targets_;
  }
  [[nodiscard]] const std::vector<std::pair<DialogField, vumo_ui::Rect>>& field_targets() const {
    return field_targets_;
  }

 private:
  vumo_ui::TextInput& input(DialogField field) { return inputs_[static_cast<std::size_t>(field)]; }
  const vumo_ui::TextInput& input(DialogField field) const {
    return inputs_[static_cast<std::size_t>(field)];
  }
  void focus_next();

  bool open_ = false;
  EngineKind engine_ = EngineKind::PostgreSQL;
  std::optional<DialogField> focused_;
  std::array<vumo_ui::TextInput, DIALOG_FIELD_COUNT> inputs_;
  vumo_ui::Point pointer_{-1e300, -1e300};
  vumo_ui::Rect box_;
  vumo_ui::Rect cancel_;
  vumo_ui::Rect save_;
  std::vector<std::pair<EngineKind, vumo_ui::Rect>> engine_targets_;
  std::vector<std::pair<DialogField, vumo_ui::Rect>> field_targets_;
};

}  // namespace db_client

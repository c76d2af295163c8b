// views/connection_dialog.h
//
// The modal connection form, for a new connection, for editing a saved one
// in place (same id) and for a duplicate. While open it is drawn above
// everything, receives every input event and supplies the whole
// accessibility tree.
// Saving yields a new ConnectionConfig (password included, in memory only)
// that the caller hands to the application; the dialog itself never touches
// the document or the Session. UI thread only.
//
// Test connection and Save both ask the caller to try the connection (the
// Outcome's probe) and wait for probe_finished(): a test reports the
// server's version and whether the session is encrypted; a save whose
// connect fails stays open with the error and offers "Save anyway", which
// saves the same texts without trying again.
//
// Fields have a fixed numbering; the server engines show 0–5, SQLite shows
// 0 and 6. A field the engine does not show takes no focus, keys or text. Hidden fields keep their
// text until the next open; a saved record takes only the fields of its engine.
//
// Until the user types them, the name follows the suggestion for the other
// fields (file name, or database @ host) and the port follows the engine's
// default. A save whose texts cannot be used keeps the dialog open, names
// the problem under the fields and focuses the field to mend.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/connection_config.h"
#include "engines/result.h"
#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/access.h"
#include "host/ui/events.h"
#include "host/ui/widgets.h"

namespace db_client {

enum class DialogField {
  Name = 0,
  Host,
  Port,
  Database,
  User,
  Password,
  FilePath,
  TlsCaFile,
  SshHost,
  SshPort,
  SshUser,
  SshKeyFile
};
inline constexpr std::size_t DIALOG_FIELD_COUNT = 12;

// The server engines' settings come on pages: the connection itself, how
// it is encrypted, and the SSH tunnel it may go through.
enum class DialogPage { General, Tls, Ssh };

// "name", "host", "port", "database", "user", "password", "file-path",
// "tls-ca-file", "ssh-host", "ssh-port", "ssh-user", "ssh-key-file".
[[nodiscard]] std::string_view dialog_field_key(DialogField field);
// The fields shown for an engine on its first page, in Tab order.
[[nodiscard]] std::vector<DialogField> dialog_field_order(EngineKind engine);
// An optional "+", then one or more ASCII digits and nothing else, at most
// 65535; none for anything else.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);
// A leading "~" or "~/" becomes the home folder ($HOME); a relative path is
// made absolute against the current folder. Other texts stay as they are.
[[nodiscard]] std::string expand_user_path(std::string_view path);

enum class DialogMode { New, Edit, Duplicate };

class ConnectionDialog {
 public:
  // What an event or action did: whether it was used, the record a save
  // produced, and the configuration to try (Test connection, or a save
  // waiting for its first connect).
  struct Outcome {
    bool handled = false;
    std::optional<ConnectionConfig> saved;
    std::optional<ConnectionConfig> probe;
    // Browse: ask the desktop's file chooser for the SQLite file.
    bool browse = false;
  };

  ConnectionDialog();

  // Opens with PostgreSQL, host "localhost", port "5432", the suggested
  // name ("localhost"), the other texts empty, no message, and the name
  // focused.
  void open();
  // Opens on a saved entry: every text from it, the same id on save, and an
  // empty password field that keeps the password held for it unless
  // something is typed.
  void open_edit(const ConnectionConfig& entry);
  // Opens on a copy of a saved entry under a new id, named "{name} (copy)".
  void open_duplicate(const ConnectionConfig& entry);
  [[nodiscard]] DialogMode mode() const { return mode_; }
  // Closes and clears the focus (and forgets the typed password).
  void close();
  [[nodiscard]] bool is_open() const { return open_; }

  // Focuses `field`; a field the engine does not have clears the focus.
  void focus(std::optional<DialogField> field);
  [[nodiscard]] std::optional<DialogField> focused() const { return focused_; }

  // Selects the engine; unless the user typed a port, the port becomes the
  // engine's default (none for SQLite); a focused field hidden by the switch
  // hands the focus to Name.
  void switch_engine(EngineKind engine);
  [[nodiscard]] EngineKind engine() const { return engine_; }

  // The page of a server engine's settings (SQLite has one page). A
  // focused field that the new page hides loses the focus.
  void switch_page(DialogPage page);
  [[nodiscard]] DialogPage page() const { return page_; }
  void set_tls_mode(TlsMode mode) { tls_mode_ = mode; }
  [[nodiscard]] TlsMode tls_mode() const { return tls_mode_; }

  // Builds the record from the texts and closes: the name trimmed (the
  // suggestion, or "Untitled", when empty), the port a number from 1 to
  // 65535, a SQLite path with "~" expanded and made absolute. When a text
  // cannot be used, returns none, stays open with the message and focuses
  // that field.
  [[nodiscard]] std::optional<ConnectionConfig> save();

  // The Save button: checks the texts like save(); then, unless the same
  // texts already failed to connect ("Save anyway"), asks for a first
  // connect (Outcome::probe) and waits for probe_finished.
  Outcome request_save();
  // The Test connection button: checks the texts and asks for a probe.
  Outcome request_test();
  // The answer to the last probe. A successful save closes the dialog and
  // returns the record; a failed one keeps it open with the error and
  // "Save anyway". A test only reports. Ignored while closed or not waiting.
  std::optional<ConnectionConfig> probe_finished(const Result<std::string>& answer);
  // Waiting for a probe's answer.
  [[nodiscard]] bool probing() const { return probe_ != Probe::None; }
  // The save after a failed first connect goes ahead without another try.
  [[nodiscard]] bool offers_save_anyway() const;
  // The line under the fields: why the last save was refused, the result of
  // a test, or what the dialog waits for; empty when there is nothing to say.
  enum class Tone { Neutral, Good, Bad };
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] Tone message_tone() const { return tone_; }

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

  // SQLite: "Create a new database file". Without it the file must exist.
  [[nodiscard]] bool create_file() const { return create_file_; }
  void set_create_file(bool on) { create_file_ = on; }

  [[nodiscard]] const std::string& text(DialogField field) const;
  void set_text(DialogField field, std::string text);
  // The fields of the engine's current page, in Tab order.
  [[nodiscard]] std::vector<DialogField> field_order() const;

  // Targets of the last frame.
  [[nodiscard]] const vumo_ui::Rect& box() const { return box_; }
  [[nodiscard]] const vumo_ui::Rect& cancel_rect() const { return cancel_; }
  [[nodiscard]] const vumo_ui::Rect& save_rect() const { return save_; }
  [[nodiscard]] const vumo_ui::Rect& test_rect() const { return test_; }
  [[nodiscard]] const vumo_ui::Rect& create_file_rect() const { return create_file_box_; }
  [[nodiscard]] const vumo_ui::Rect& browse_rect() const { return browse_; }
  [[nodiscard]] const std::vector<std::pair<DialogPage, vumo_ui::Rect>>& page_targets() const {
    return page_targets_;
  }
  [[nodiscard]] const std::vector<std::pair<TlsMode, vumo_ui::Rect>>& tls_targets() const {
    return tls_targets_;
  }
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
  // Tab: the next field of the page (Shift: the previous one), wrapping.
  void focus_next(bool backward = false);
  // Whether the engine has `field` (on any of its pages).
  [[nodiscard]] bool shows(DialogField field) const;
  // Keeps the name and the port on their defaults until the user types them.
  void follow_defaults();
  void refuse(DialogField field, std::string message);
  // The record from the texts, or none after refuse(); the dialog stays open.
  [[nodiscard]] std::optional<ConnectionConfig> build();
  void say(std::string message, Tone tone);
  // Every text and the engine: what "Save anyway" is valid for.
  [[nodiscard]] std::vector<std::string> snapshot() const;
  void open_on(const ConnectionConfig& entry, DialogMode mode);

  enum class Probe { None, Testing, Saving };

  bool open_ = false;
  bool create_file_ = false;
  DialogPage page_ = DialogPage::General;
  TlsMode tls_mode_ = TlsMode::Prefer;
  DialogMode mode_ = DialogMode::New;
  Uuid edited_id_;  // the id a save keeps (Edit)
  Probe probe_ = Probe::None;
  std::optional<ConnectionConfig> waiting_save_;
  std::optional<std::vector<std::string>> failed_snapshot_;
  Tone tone_ = Tone::Neutral;
  EngineKind engine_ = EngineKind::PostgreSQL;
  std::optional<DialogField> focused_;
  std::array<vumo_ui::TextInput, DIALOG_FIELD_COUNT> inputs_;
  // The texts the dialog itself last put into the name and port inputs; an
  // input holding anything else was typed by the user.
  std::string automatic_name_;
  std::string automatic_port_;
  std::string message_;
  vumo_ui::Point pointer_{-1e300, -1e300};
  vumo_ui::Rect box_;
  // A box taller than the window is clamped into it: its form scrolls by
  // this much (logical units) between the title bar and the pinned buttons.
  double scroll_ = 0;
  double scroll_limit_ = 0;  // of the last frame
  vumo_ui::Rect form_view_;  // where the scrolled form shows, last frame
  vumo_ui::Rect cancel_;
  vumo_ui::Rect save_;
  vumo_ui::Rect test_;
  vumo_ui::Rect browse_;           // SQLite only
  vumo_ui::Rect create_file_box_;  // the check box and its label (SQLite only)
  std::vector<std::pair<DialogPage, vumo_ui::Rect>> page_targets_;
  std::vector<std::pair<TlsMode, vumo_ui::Rect>> tls_targets_;
  std::vector<std::pair<EngineKind, vumo_ui::Rect>> engine_targets_;
  std::vector<std::pair<DialogField, vumo_ui::Rect>> field_targets_;
};

}  // namespace db_client

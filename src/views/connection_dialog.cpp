// views/connection_dialog.cpp
//
// The host text inputs exist for the dialog's whole life; an engine or page
// switch only changes which of them are drawn, hit-tested, reached by Tab
// and listed for accessibility, so texts typed for hidden fields survive.

#include "views/connection_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <variant>

#include <unistd.h>

#include "views/status_line.h"
#include "views/workspace_palette.h"

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::Color;
using vumo_ui::Point;
using vumo_ui::Rect;

namespace {

// Unscaled sizes; draw multiplies them by the theme's text scale through u().
constexpr double BOX_WIDTH = 460;
// The least box heights for server engines and for SQLite; a longer form makes the box taller, up
// to the window.
constexpr double BOX_HEIGHT_SERVER = 548;
constexpr double BOX_HEIGHT_SQLITE = 360;
constexpr double SIDE = 24;
// Where the field rows start: SQLite has no page tabs, while server engines start lower to leave
// room for them.
constexpr double ROW_TOP = 104;         // SQLite
constexpr double SERVER_ROW_TOP = 140;  // below the page tabs
constexpr double ROW_HEIGHT = 56;
constexpr double INPUT_INSET = 10;

// The names of one dialog field: the host input's id, the key used in accessibility ids, the drawn
// label and the label accessibility reads out.
struct FieldInfo {
  std::string_view input_id;
  std::string_view key;
  std::string_view label;
  std::string_view access_label;
};

// info() indexes this table by the DialogField's value, so its rows must stay in the enum's order,
// DIALOG_FIELD_COUNT of them.
constexpr FieldInfo FIELDS[DIALOG_FIELD_COUNT] = {
    {"db_connection_name", "name", "Name", "Connection name"},
    {"db_connection_host", "host", "Host", "Host"},
    {"db_connection_port", "port", "Port", "Port"},
    {"db_connection_database", "database", "Database", "Database"},
    {"db_connection_user", "user", "User", "User"},
    {"db_connection_password", "password", "Password", "Password"},
    {"db_connection_file_path", "file-path", "SQLite file path", "SQLite file path"},
    {"db_connection_tls_ca_file", "tls-ca-file", "CA certificate file (PEM)",
     "CA certificate file"},
    {"db_connection_ssh_host", "ssh-host", "SSH host", "SSH host"},
    {"db_connection_ssh_port", "ssh-port", "SSH port", "SSH port"},
    {"db_connection_ssh_user", "ssh-user", "SSH user", "SSH user"},
    {"db_connection_ssh_key_file", "ssh-key-file", "Private key file (empty: the SSH agent)",
     "Private key file"},
};

// Ctrl+Tab uses a page's enum value as its index here, so this order must match DialogPage's
// values.
constexpr DialogPage PAGES[] = {DialogPage::General, DialogPage::Tls, DialogPage::Ssh};

// The key in "db.modal.page:" accessibility ids; action compares it with the id's tail.
std::string_view page_key(DialogPage page) {
  switch (page) {
    case DialogPage::Tls:
      return "tls";
    case DialogPage::Ssh:
      return "ssh";
    case DialogPage::General:
      break;
  }
  return "general";
}
std::string_view page_label(DialogPage page) {
  switch (page) {
    case DialogPage::Tls:
      return "TLS";
    case DialogPage::Ssh:
      return "SSH tunnel";
    case DialogPage::General:
      break;
  }
  return "General";
}

// The page a field is on (server engines).
DialogPage page_of(DialogField field) {
  // Fields of the General page fall to default, FilePath included, which server engines never
  // show.
  switch (field) {
    case DialogField::TlsCaFile:
      return DialogPage::Tls;
    case DialogField::SshHost:
    case DialogField::SshPort:
    case DialogField::SshUser:
    case DialogField::SshKeyFile:
      return DialogPage::Ssh;
    default:
      return DialogPage::General;
  }
}

// The order of the TLS segments, of the accessibility radios and of Left/Right stepping.
constexpr TlsMode TLS_MODES[] = {TlsMode::Off, TlsMode::Prefer, TlsMode::Require, TlsMode::VerifyCa,
                                 TlsMode::VerifyFull};

// The sentence shown as the TLS page's note and read as the Encryption group's description.
std::string_view tls_mode_explanation(TlsMode mode) {
  switch (mode) {
    case TlsMode::Off:
      return "Never encrypted: the password and every value travel in the clear.";
    case TlsMode::Prefer:
      return "Encrypted when the server offers it, otherwise in the clear; the connection "
             "list says which.";
    case TlsMode::Require:
      return "Always encrypted; the server's certificate is not checked.";
    case TlsMode::VerifyCa:
      return "Always encrypted; a trusted authority must have signed the server's "
             "certificate (the file below, or the system's).";
    case TlsMode::VerifyFull:
      return "Always encrypted; the certificate must be trusted and name the host "
             "connected to.";
  }
  return "";
}

// The field's value is the index, so only values below DIALOG_FIELD_COUNT are valid.
const FieldInfo& info(DialogField field) {
  return FIELDS[static_cast<std::size_t>(field)];
}

// Every engine other than SQLite counts as a server engine, with host, port, TLS and SSH settings.
bool is_server(EngineKind engine) {
  return engine != EngineKind::SQLite;
}

// Drawing order of the segments and order of the accessibility radios.
constexpr EngineKind SEGMENT_ORDER[] = {EngineKind::SQLite, EngineKind::PostgreSQL,
                                        EngineKind::MySQL};
// Accessibility lists the engines in this order and engine_by_key searches it, while the segments
// are drawn SQLite first.
constexpr EngineKind ACCESS_ORDER[] = {EngineKind::PostgreSQL, EngineKind::MySQL,
                                       EngineKind::SQLite};

// Field rows of each engine and page: one or two fields per row; an empty
// row is the TLS mode selector.
using FieldRow = std::vector<DialogField>;
// Rows are drawn top to bottom; an empty row is where draw puts the TLS mode selector, so the TLS
// page shows the selector and then the CA file row.
std::vector<FieldRow> field_rows(EngineKind engine, DialogPage page) {
  if (!is_server(engine)) return {{DialogField::Name}, {DialogField::FilePath}};
  if (page == DialogPage::Tls) return {{}, {DialogField::TlsCaFile}};
  if (page == DialogPage::Ssh) {
    return {{DialogField::SshHost, DialogField::SshPort},
            {DialogField::SshUser},
            {DialogField::SshKeyFile}};
  }
  return {{DialogField::Name},
          {DialogField::Host, DialogField::Port},
          {DialogField::Database},
          {DialogField::User, DialogField::Password}};
}

// Maps an accessibility key such as "ssh-port" back to its field; an unknown key gives nullopt.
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

// The General page's Tab order for an engine; the TLS and SSH fields are not in it.
std::vector<DialogField> dialog_field_order(EngineKind engine) {
  if (!is_server(engine)) return {DialogField::Name, DialogField::FilePath};
  return {DialogField::Name,     DialogField::Host, DialogField::Port,
          DialogField::Database, DialogField::User, DialogField::Password};
}

// The fields Tab walks and accessibility lists for the current engine and page; for SQLite the
// page is ignored.
std::vector<DialogField> ConnectionDialog::field_order() const {
  if (is_server(engine_) && page_ == DialogPage::Tls) return {DialogField::TlsCaFile};
  if (is_server(engine_) && page_ == DialogPage::Ssh) {
    return {DialogField::SshHost, DialogField::SshPort, DialogField::SshUser,
            DialogField::SshKeyFile};
  }
  return dialog_field_order(engine_);
}

// The focus stays when the focused field is on the new page; otherwise it moves to the page's
// first field, or to none on the TLS page, where no focus lets Left/Right step the modes. Without
// a focus nothing else changes.
void ConnectionDialog::switch_page(DialogPage page) {
  page_ = page;
  if (focused_) {
    const auto order = field_order();
    if (std::find(order.begin(), order.end(), *focused_) == order.end()) {
      focus(page == DialogPage::Tls ? std::nullopt : std::optional(field_order().front()));
    }
  }
}

// An optional leading '+' then digits only, from 0 to 65535; callers refuse 0 themselves. "+5432"
// gives 5432; "70000" fails at its fifth digit; "", "+" and " 80" fail.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the value stays below 655360 and the unsigned arithmetic never
    // overflows.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// "~" or "~/x" becomes $HOME followed by the rest (left alone when HOME is unset or empty); then a
// relative path is made absolute against the current directory. An empty path and ":memory:" come
// back unchanged, and the path stays as typed when absolute() fails.
std::string expand_user_path(std::string_view path) {
  std::string out(path);
  if (path == "~" || path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') out = std::string(home) + std::string(path.substr(1));
  }
  if (!out.empty() && out.front() != '/' && out != ":memory:") {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(out, error);
    if (!error) out = absolute.string();
  }
  return out;
}

namespace {

// Maps the field a config check names to the dialog field to focus; Name is the fallback after the
// switch.
DialogField dialog_field_of(ConfigField field) {
  switch (field) {
    case ConfigField::Name:
      return DialogField::Name;
    case ConfigField::Host:
      return DialogField::Host;
    case ConfigField::Port:
      return DialogField::Port;
    case ConfigField::Database:
      return DialogField::Database;
    case ConfigField::User:
      return DialogField::User;
    case ConfigField::Password:
      return DialogField::Password;
    case ConfigField::FilePath:
      return DialogField::FilePath;
    case ConfigField::TlsCaFile:
      return DialogField::TlsCaFile;
    case ConfigField::SshHost:
      return DialogField::SshHost;
    case ConfigField::SshUser:
      return DialogField::SshUser;
    case ConfigField::SshKeyFile:
      return DialogField::SshKeyFile;
  }
  return DialogField::Name;
}

// The port text an engine fills in by itself: its default port for servers, empty for SQLite.
std::string default_port_text(EngineKind engine) {
  return is_server(engine) ? std::to_string(default_port(engine)) : std::string();
}

}  // namespace

// The inputs are made once, here; open() and open_on() only reset their texts. Only the Password
// input is masked.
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

// Resets every piece of dialog state for a new connection. The Name text and automatic_name_ are
// both emptied so they match, which lets follow_defaults fill in a suggested name; the port
// likewise starts as the automatic one.
void ConnectionDialog::open() {
  open_ = true;
  scroll_ = 0;
  mode_ = DialogMode::New;
  probe_ = Probe::None;
  waiting_save_.reset();
  failed_snapshot_.reset();
  create_file_ = false;
  page_ = DialogPage::General;
  tls_mode_ = TlsMode::Prefer;
  for (DialogField field : {DialogField::TlsCaFile, DialogField::SshHost, DialogField::SshPort,
                            DialogField::SshUser, DialogField::SshKeyFile}) {
    input(field).set_text("");
  }
  engine_ = EngineKind::PostgreSQL;
  input(DialogField::Host).set_text("localhost");
  input(DialogField::Database).set_text("");
  input(DialogField::User).set_text("");
  input(DialogField::Password).set_text("");
  input(DialogField::FilePath).set_text("");
  // automatic_port_ records the text switch_engine may still replace; a port the user typed is
  // kept.
  automatic_port_ = default_port_text(engine_);
  input(DialogField::Port).set_text(automatic_port_);
  automatic_name_.clear();
  input(DialogField::Name).set_text("");
  message_.clear();
  tone_ = Tone::Neutral;
  follow_defaults();
  focus(DialogField::Name);
}

void ConnectionDialog::open_edit(const ConnectionConfig& entry) {
  open_on(entry, DialogMode::Edit);
}

void ConnectionDialog::open_duplicate(const ConnectionConfig& entry) {
  open_on(entry, DialogMode::Duplicate);
}

// Starts from open()'s reset, so no state of an earlier use carries over, then loads the entry.
// build keeps the entry's id for Edit; Duplicate gets a fresh one.
void ConnectionDialog::open_on(const ConnectionConfig& entry, DialogMode mode) {
  open();
  mode_ = mode;
  edited_id_ = entry.id;
  engine_ = entry.engine;
  automatic_port_ = default_port_text(engine_);
  input(DialogField::Port)
      .set_text(is_server(engine_)
                    ? std::to_string(entry.port == 0 ? default_port(engine_) : entry.port)
                    : automatic_port_);
  input(DialogField::Host).set_text(entry.host);
  input(DialogField::Database).set_text(entry.database);
  input(DialogField::User).set_text(entry.user);
  input(DialogField::FilePath).set_text(entry.file_path);
  input(DialogField::TlsCaFile).set_text(entry.tls_ca_file);
  tls_mode_ = entry.tls_mode;
  input(DialogField::SshHost).set_text(entry.ssh_host);
  input(DialogField::SshPort)
      .set_text(entry.ssh_port == 0 || entry.ssh_port == 22 ? "" : std::to_string(entry.ssh_port));
  input(DialogField::SshUser).set_text(entry.ssh_user);
  input(DialogField::SshKeyFile).set_text(entry.ssh_key_file);
  // The suggestion from the entry's own values: if the entry's name equals it, the name keeps
  // following edits to host, database or file; a duplicate's " (copy)" name never matches, so it
  // stays fixed.
  automatic_name_ = suggested_connection_name(engine_, entry.host, entry.database, entry.file_path);
  input(DialogField::Name)
      .set_text(mode == DialogMode::Duplicate ? entry.name + " (copy)" : entry.name);
  focus(DialogField::Name);
}

void ConnectionDialog::say(std::string message, Tone tone) {
  message_ = std::move(message);
  tone_ = tone;
}

// Engine, create-file flag, TLS mode and every input's text, hidden fields and password included.
// offers_save_anyway compares two of these, so a change in any of them withdraws "Save anyway".
std::vector<std::string> ConnectionDialog::snapshot() const {
  std::vector<std::string> texts{std::string(engine_key(engine_)), create_file_ ? "new" : "",
                                 std::string(tls_mode_key(tls_mode_))};
  for (const auto& in : inputs_) texts.push_back(in.text());
  return texts;
}

// True only after a save's probe has failed and while nothing in the snapshot has changed since;
// the next Save then skips the probe.
bool ConnectionDialog::offers_save_anyway() const {
  return failed_snapshot_ && *failed_snapshot_ == snapshot();
}

// A Save while closed or while a probe runs is swallowed as handled; an invalid form stops in
// build, which has already said why. After a failed probe with nothing changed, Save closes and
// hands the config over; otherwise it asks the caller to probe it and keeps it in waiting_save_
// for probe_finished.
ConnectionDialog::Outcome ConnectionDialog::request_save() {
  Outcome outcome{.handled = true};
  if (!open_ || probing()) return outcome;
  auto config = build();
  if (!config) return outcome;
  if (offers_save_anyway()) {
    close();
    outcome.saved = std::move(config);
    return outcome;
  }
  probe_ = Probe::Saving;
  waiting_save_ = config;
  say("Connecting\u2026", Tone::Neutral);
  outcome.probe = std::move(config);
  return outcome;
}

// The same checks as request_save, but the probe's answer only shows as a message; nothing is
// saved.
ConnectionDialog::Outcome ConnectionDialog::request_test() {
  Outcome outcome{.handled = true};
  if (!open_ || probing()) return outcome;
  auto config = build();
  if (!config) return outcome;
  probe_ = Probe::Testing;
  say("Testing the connection\u2026", Tone::Neutral);
  outcome.probe = std::move(config);
  return outcome;
}

// Ignored when the dialog closed meanwhile or no probe runs. A test shows the answer in the Good
// tone or the error in the Bad one. A save that succeeds closes and returns the waiting config;
// one that fails stays open and records a snapshot, so an unchanged form next offers "Save
// anyway".
std::optional<ConnectionConfig> ConnectionDialog::probe_finished(
    const Result<std::string>& answer) {
  if (!open_ || probe_ == Probe::None) return std::nullopt;
  // probe_ is cleared before anything else, so a second answer for the same probe returns nullopt.
  const Probe finished = std::exchange(probe_, Probe::None);
  if (finished == Probe::Testing) {
    say(answer ? *answer : answer.error(), answer ? Tone::Good : Tone::Bad);
    return std::nullopt;
  }
  auto config = std::exchange(waiting_save_, std::nullopt);
  if (answer) {
    close();
    return config;
  }
  failed_snapshot_ = snapshot();
  say(answer.error(), Tone::Bad);
  return std::nullopt;
}

// The name follows the suggestion only while it still equals the last suggestion; once the user
// types another name it is left alone. Called after each change that can alter host, database or
// file path.
void ConnectionDialog::follow_defaults() {
  if (text(DialogField::Name) == automatic_name_) {
    automatic_name_ = suggested_connection_name(
        engine_, text(DialogField::Host), text(DialogField::Database), text(DialogField::FilePath));
    if (text(DialogField::Name) != automatic_name_) {
      input(DialogField::Name).set_text(automatic_name_);
    }
  }
}

// Shows the message in the Bad tone and moves the keyboard to the field; build sets page_ first so
// the field is on the shown page.
void ConnectionDialog::refuse(DialogField field, std::string message) {
  say(std::move(message), Tone::Bad);
  focus(field);
}

// Clears the probe state too, so an answer arriving after close is ignored by probe_finished.
void ConnectionDialog::close() {
  open_ = false;
  message_.clear();
  probe_ = Probe::None;
  waiting_save_.reset();
  focus(std::nullopt);
  // The password lives on only in a saved record; open() would clear it anyway.
  input(DialogField::Password).set_text("");
}

// A field the engine does not show gets no focus. Every input's flag is set on each call, so at
// most one input has it and nullopt clears them all.
void ConnectionDialog::focus(std::optional<DialogField> field) {
  if (field && !shows(*field)) field.reset();
  focused_ = field;
  for (std::size_t i = 0; i < DIALOG_FIELD_COUNT; ++i) {
    inputs_[i].set_focused(field && static_cast<std::size_t>(*field) == i);
  }
}

// The port follows the engine only while empty or still the automatic text: a default port is
// replaced by the new engine's, a typed 6543 stays. A focused field the new engine does not show
// gives way to Name.
void ConnectionDialog::switch_engine(EngineKind engine) {
  engine_ = engine;
  const std::string& port = text(DialogField::Port);
  if (port.empty() || port == automatic_port_) {
    automatic_port_ = default_port_text(engine);
    input(DialogField::Port).set_text(automatic_port_);
  }
  follow_defaults();
  if (focused_) {
    const auto order = field_order();
    if (std::find(order.begin(), order.end(), *focused_) == order.end()) {
      focus(DialogField::Name);
    }
  }
}

// Builds and closes without a probe; on a refused form the dialog stays open with its message.
std::optional<ConnectionConfig> ConnectionDialog::save() {
  auto config = build();
  if (config) close();
  return config;
}

// Reads only what the engine uses: a SQLite config gets no host, port, TLS or SSH values and a
// server config no file path. Each refusal shows the bad field's page, says why and focuses it;
// checks run port, CA file, SSH port, key file, then find_field_problem.
std::optional<ConnectionConfig> ConnectionDialog::build() {
  ConnectionConfig config;
  config.id = mode_ == DialogMode::Edit ? edited_id_ : Uuid::random();
  config.engine = engine_;
  if (is_server(engine_)) {
    config.host = text(DialogField::Host);
    const auto port = parse_port(text(DialogField::Port));
    // Port 0 is refused along with non-numbers, since parse_port lets 0 through.
    if (!port || *port == 0) {
      page_ = DialogPage::General;
      refuse(DialogField::Port, "The port must be a number from 1 to 65535.");
      return std::nullopt;
    }
    config.port = *port;
    config.database = text(DialogField::Database);
    config.user = text(DialogField::User);
    config.password = text(DialogField::Password);
    config.tls_mode = tls_mode_;
    // The CA file is read and checked only for modes that verify certificates; with another mode a
    // typed path stays out of the config.
    if (verifies_certificate(tls_mode_) && !text(DialogField::TlsCaFile).empty()) {
      config.tls_ca_file = expand_user_path(text(DialogField::TlsCaFile));
      std::error_code error;
      // The path must name a regular file and be readable by this process.
      if (!std::filesystem::is_regular_file(config.tls_ca_file, error) ||
          ::access(config.tls_ca_file.c_str(), R_OK) != 0) {
        page_ = DialogPage::Tls;
        refuse(DialogField::TlsCaFile,
               "The CA certificate file " + config.tls_ca_file + " cannot be read.");
        return std::nullopt;
      }
    }
    config.ssh_host = text(DialogField::SshHost);
    // SSH port, user and key file count only with an SSH host; an empty SSH port leaves
    // config.ssh_port as ConnectionConfig starts it.
    if (!config.ssh_host.empty()) {
      if (!text(DialogField::SshPort).empty()) {
        const auto ssh_port = parse_port(text(DialogField::SshPort));
        if (!ssh_port || *ssh_port == 0) {
          page_ = DialogPage::Ssh;
          refuse(DialogField::SshPort, "The SSH port must be a number from 1 to 65535.");
          return std::nullopt;
        }
        config.ssh_port = *ssh_port;
      }
      config.ssh_user = text(DialogField::SshUser);
      if (!text(DialogField::SshKeyFile).empty()) {
        config.ssh_key_file = expand_user_path(text(DialogField::SshKeyFile));
        std::error_code error;
        if (!std::filesystem::is_regular_file(config.ssh_key_file, error) ||
            ::access(config.ssh_key_file.c_str(), R_OK) != 0) {
          page_ = DialogPage::Ssh;
          refuse(DialogField::SshKeyFile,
                 "The private key file " + config.ssh_key_file + " cannot be read.");
          return std::nullopt;
        }
      }
    }
  } else {
    config.file_path = expand_user_path(text(DialogField::FilePath));
    config.create_file = create_file_;
    // ":memory:" is SQLite's own name for a database that lives in memory.
    if (!config.file_path.empty() && config.file_path != ":memory:") {
      std::error_code error;
      // status() takes an error code instead of throwing; for a missing path exists() on the
      // result is false.
      const auto status = std::filesystem::status(config.file_path, error);
      if (std::filesystem::is_directory(status)) {
        refuse(DialogField::FilePath, config.file_path + " is a folder, not a database file.");
        return std::nullopt;
      }
      // A missing file is accepted only when "Create a new database file" is ticked.
      if (!create_file_ && !std::filesystem::exists(status)) {
        refuse(DialogField::FilePath, "There is no file at " + config.file_path +
                                          ". Choose an existing database, or tick \u201cCreate "
                                          "a new database file\u201d.");
        return std::nullopt;
      }
    }
  }
  // The typed name is trimmed; an empty one falls back to the suggestion, then to "Untitled", so a
  // built config always has a name.
  config.name = std::string(trim_unicode(text(DialogField::Name)));
  if (config.name.empty()) {
    config.name =
        suggested_connection_name(engine_, config.host, config.database, config.file_path);
  }
  if (config.name.empty()) config.name = "Untitled";
  // A last check over the whole config; its field is mapped to a dialog field and that field's
  // page.
  if (auto problem = find_field_problem(config)) {
    const DialogField field = dialog_field_of(problem->field);
    page_ = page_of(field);
    refuse(field, std::move(problem->message));
    return std::nullopt;
  }
  return config;
}

const std::string& ConnectionDialog::text(DialogField field) const {
  return input(field).text();
}

// Text set from outside, such as accessibility's SetValue, also lets the suggested name follow.
void ConnectionDialog::set_text(DialogField field, std::string text) {
  input(field).set_text(std::move(text));
  follow_defaults();
}

// Draws and records every hit target of this frame; handle_event tests the rectangles of the
// latest draw. Does nothing while closed.
void ConnectionDialog::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                            const vumo_ui::Theme& theme, const Rect& window) {
  if (!open_) return;
  const vumo_ui::Colors& colors = theme.colors;
  const WorkspacePalette palette = WorkspacePalette::from(colors);
  const bool server = is_server(engine_);
  // Every length grows with the text; the box never leaves the window.
  const double f = std::isfinite(theme.text_scale) && theme.text_scale > 0 ? theme.text_scale : 1.0;
  const auto u = [f](double v) { return v * f; };

  scene.fill_rect(window, Color{0, 0, 0, 150 / 255.0});

  const double margin = 8;
  // The larger of the scaled width within the window's margins and the unscaled width within the
  // window: for a 400-wide window at scale 1.5, min(690, 384) = 384 and min(460, 400) = 400, so
  // the box is 400 wide.
  const double box_width = std::max({std::min(u(BOX_WIDTH), window.width() - 2 * margin),
                                     std::min(BOX_WIDTH, window.width()), 0.0});
  const double side = SIDE;
  const double inner = std::max(box_width - 2 * side, 0.0);
  const double note_size = 10.5;
  // The note under the rows depends on the page: the TLS mode's explanation, the SSH explanation
  // or the password note; SQLite has none.
  const std::string_view note =
      !server                        ? std::string_view{}
      : page_ == DialogPage::Tls     ? tls_mode_explanation(tls_mode_)
      : page_ == DialogPage::Ssh     ? std::string_view{"Leave the SSH host empty to connect directly. "
                                                        "The database host is reached from the SSH "
                                                        "server; its key is checked against known_hosts."}
                                     : std::string_view{"The password is kept in memory for this "
                                                        "session only and is never written to disk."};
  const std::vector<std::string> note_lines =
      note.empty() ? std::vector<std::string>{}
                   : vumo_ui::wrap_text(renderer, note, note_size, inner);
  const double note_pitch = renderer.line_height(note_size) + u(2);

  // The form's height: title, engines, pages, rows, then the note (or the
  // SQLite check box); below it the message and the buttons, pinned.
  const std::vector<FieldRow> rows = field_rows(engine_, page_);
  const double rows_top = u(server ? SERVER_ROW_TOP : ROW_TOP);
  // Rows of ROW_HEIGHT each plus the wrapped note (server) or the check box row (SQLite). SQLite
  // at scale 1: 104 + 112 + 2 + 18 + 4 = 240, plus the 84 footer is 324, below BOX_HEIGHT_SQLITE,
  // so the box is 360.
  const double form_end = rows_top + u(ROW_HEIGHT) * static_cast<double>(rows.size()) + u(2) +
                          (server ? note_pitch * static_cast<double>(note_lines.size()) : u(18)) +
                          u(4);
  const double footer = u(84);  // the message line and the buttons below the form
  const double wanted =
      std::max(u(server ? BOX_HEIGHT_SERVER : BOX_HEIGHT_SQLITE), form_end + footer);
  // At most the window's height less margins, but never less than the footer plus 60, so a tiny
  // window can still get a box taller than itself.
  const double height = std::min(wanted, std::max(window.height() - 2 * margin, footer + u(60)));
  const double box_left = window.x0 + (window.width() - box_width) / 2;
  // Centred vertically, but never above the window's top.
  const double box_top = std::max(window.y0 + (window.height() - height) / 2, window.y0);
  box_ = Rect{box_left, box_top, box_left + box_width, box_top + height};
  scene.fill_rounded_rect(box_, vumo_ui::corner_radius(box_, 12), colors.surface);
  scene.stroke_rounded_rect(box_, vumo_ui::corner_radius(box_, 12), colors.border, 1);

  // The form scrolls when the box had to be shorter than it wants.
  form_view_ = {box_.x0, box_.y0 + 1, box_.x1, box_.y1 - footer};
  // The form scrolls by what the box lacks: wanted 548 in a 448-tall box gives a limit of 100.
  // scroll_ is clamped here because a resize can shrink the limit.
  scroll_limit_ = std::max(0.0, wanted - height);
  scroll_ = std::clamp(scroll_, 0.0, scroll_limit_);
  // The form is drawn from box top minus scroll_ and clipped to form_view_, which ends above the
  // footer, so message and buttons never scroll.
  const double top = box_.y0 - scroll_;
  scene.push_clip(form_view_, 1.0);

  const char* title = mode_ == DialogMode::Edit        ? "Edit connection"
                      : mode_ == DialogMode::Duplicate ? "Duplicate connection"
                                                       : "New connection";
  renderer.draw_text(scene, vumo_ui::elide(renderer, title, 18, inner), colors.text,
                     {box_.x0 + side, top + u(20)}, 18);

  // Three equal segments across the inner width, 6 apart; their rectangles become the engine
  // targets.
  engine_targets_.clear();
  const double pitch = inner / 3;
  for (std::size_t i = 0; i < std::size(SEGMENT_ORDER); ++i) {
    const EngineKind engine = SEGMENT_ORDER[i];
    const double x = box_.x0 + side + pitch * static_cast<double>(i);
    const Rect segment{x, top + u(56), x + pitch - 6, top + u(88)};
    engine_targets_.emplace_back(engine, segment);
    const double radius = vumo_ui::corner_radius(segment, 6);
    Color label_color = colors.text;
    if (engine == engine_) {
      scene.fill_rounded_rect(segment, radius, colors.accent);
      label_color = colors.on_surface(colors.accent);
    } else {
      // Unchosen segments show the hover fill under the pointer recorded by the last PointerMove.
      scene.fill_rounded_rect(
          segment, radius, segment.contains(pointer_) ? palette.hover_fill : colors.surface_muted);
      scene.stroke_rounded_rect(segment, radius, colors.border, 1);
    }
    const std::string_view label = engine_label(engine);
    const double label_width = renderer.measure(label, 12.5);
    renderer.draw_text(scene, label, label_color,
                       {segment.x0 + (segment.width() - label_width) / 2, segment.y0 + u(8)}, 12.5);
  }

  page_targets_.clear();
  tls_targets_.clear();
  // Browse exists only while SQLite's file row is drawn; resetting it keeps a server form from
  // hitting a stale rectangle.
  browse_ = {};
  if (server) {
    // The pages: a label each, the current one underlined.
    double x = box_.x0 + side;
    // Each tab is its label's width plus 16; the current one gets an accent underline along its
    // bottom 2 units.
    for (DialogPage page : PAGES) {
      const std::string_view label = page_label(page);
      const double width = renderer.measure(label, 12.5) + 16;
      const Rect tab{x, top + u(100), x + width, top + u(126)};
      page_targets_.emplace_back(page, tab);
      const bool current = page == page_;
      renderer.draw_text(scene, label, current ? colors.text : colors.text_muted,
                         {tab.x0 + 8, tab.y0 + u(4)}, 12.5);
      if (current) scene.fill_rect({tab.x0, tab.y1 - 2, tab.x1, tab.y1}, colors.accent);
      x = tab.x1 + 8;
    }
    scene.line({box_.x0 + side, top + u(126)}, {box_.x1 - side, top + u(126)}, colors.border, 1);
  }

  field_targets_.clear();
  double y = top + rows_top;
  for (const FieldRow& row : rows) {
    // The TLS page's empty row: five segments share the inner width plus the one 6 gap the last
    // segment does not need, so together they fill exactly the inner width.
    if (row.empty()) {
      // The TLS mode: one segment per mode; a focus ring while no field
      // has the focus, when the arrow keys move it.
      renderer.draw_text(scene, "Encryption", colors.text_muted, {box_.x0 + side, y}, 11);
      const double mode_pitch = (inner + 6) / static_cast<double>(std::size(TLS_MODES));
      for (std::size_t i = 0; i < std::size(TLS_MODES); ++i) {
        const TlsMode mode = TLS_MODES[i];
        const double x = box_.x0 + side + mode_pitch * static_cast<double>(i);
        const Rect segment{x, y + u(16), x + mode_pitch - 6, y + u(44)};
        tls_targets_.emplace_back(mode, segment);
        const double radius = vumo_ui::corner_radius(segment, 6);
        const bool chosen = mode == tls_mode_;
        scene.fill_rounded_rect(segment, radius,
                                chosen                       ? colors.accent
                                : segment.contains(pointer_) ? palette.hover_fill
                                                             : colors.surface_muted);
        // The chosen mode gets the focus ring only while no field has the focus, which is when
        // Left/Right step the modes.
        if (chosen && !focused_) {
          scene.stroke_rounded_rect(segment, radius, colors.border_focus, 1.5);
        } else if (!chosen) {
          scene.stroke_rounded_rect(segment, radius, colors.border, 1);
        }
        const std::string_view label = tls_mode_label(mode);
        const double width = renderer.measure(label, 11.5);
        renderer.draw_text(scene, label, chosen ? colors.on_surface(colors.accent) : colors.text,
                           {segment.x0 + (segment.width() - width) / 2, segment.y0 + u(7)}, 11.5);
      }
      y += u(ROW_HEIGHT);
      continue;
    }
    // Two fields share a row in the proportions of the 460-wide box.
    const double first_width = (inner - 12) * (280.16 / 400.0);
    for (std::size_t j = 0; j < row.size(); ++j) {
      const DialogField field = row[j];
      double left = box_.x0 + side;
      double right = box_.x1 - side;
      const double browse_width = std::max(88.0, renderer.measure("Browse\u2026", 12) + 24);
      // The file path field gives up Browse's width and an 8 gap at its right.
      if (field == DialogField::FilePath) right -= browse_width + 8;  // room for Browse
      if (row.size() == 2) {
        if (j == 0) {
          right = left + first_width;
        } else {
          left = left + first_width + 12;
        }
      }
      renderer.draw_text(scene, vumo_ui::elide(renderer, info(field).label, 11, right - left),
                         colors.text_muted, {left, y}, 11);
      const Rect input_box{left, y + u(16), right, y + u(44)};
      const double radius = vumo_ui::corner_radius(input_box, 6);
      scene.fill_rounded_rect(input_box, radius, colors.surface_muted);
      if (focused_ == field) {
        scene.stroke_rounded_rect(input_box, radius, colors.border_focus, 1.5);
      } else {
        scene.stroke_rounded_rect(input_box, radius, colors.border, 1);
      }
      // The input draws inside its box, inset by INPUT_INSET on both sides.
      input(field).draw(
          scene, renderer, theme,
          {input_box.x0 + INPUT_INSET, input_box.y0, input_box.x1 - INPUT_INSET, input_box.y1});
      field_targets_.emplace_back(field, input_box);
      if (field == DialogField::FilePath) {
        browse_ = Rect{input_box.x1 + 8, input_box.y0, box_.x1 - side, input_box.y1};
        vumo_ui::Button::paint(scene, renderer, theme, browse_, "Browse\u2026",
                               vumo_ui::ButtonStyle::Secondary, browse_.contains(pointer_));
      }
    }
    y += u(ROW_HEIGHT);
  }

  // Reset each frame; only SQLite's form draws the check box and records its target.
  create_file_box_ = {};
  if (server) {
    // The note wraps onto as many lines as it needs.
    double line_top = y + u(2);
    for (const std::string& line : note_lines) {
      renderer.draw_text(scene, line, colors.text_muted, {box_.x0 + side, line_top}, note_size);
      line_top += note_pitch;
    }
  } else {
    const Rect check{box_.x0 + side, y + u(2), box_.x0 + side + u(16), y + u(18)};
    // The target spans the box and its label across the row, so a press on the text toggles it
    // too.
    create_file_box_ = {check.x0, check.y0, box_.x1 - side, check.y1};
    scene.fill_rounded_rect(check, vumo_ui::corner_radius(check, 4),
                            create_file_ ? colors.accent : colors.surface_muted);
    scene.stroke_rounded_rect(check, vumo_ui::corner_radius(check, 4),
                              create_file_ ? colors.accent : colors.border, 1);
    if (create_file_) {
      const auto at = [&](double dx, double dy) {
        return Point{check.x0 + u(dx), check.y0 + u(dy)};
      };
      scene.line(at(4, 8), at(7, 11), colors.on_surface(colors.accent), 1.6);
      scene.line(at(7, 11), at(12, 5), colors.on_surface(colors.accent), 1.6);
    }
    renderer.draw_text(scene, "Create a new database file", colors.text,
                       {check.x1 + 8, check.y0 + u(1)}, 12,
                       std::max(box_.x1 - side - check.x1 - 8, 0.0));
  }
  scene.pop_clip();

  // Targets scrolled out of the form's view cannot be hit.
  const auto hidden = [this](const auto& target) {
    // Hidden only when wholly above or below the form's view; a partly visible target stays
    // hittable.
    const Rect& r = target.second;
    return r.y1 <= form_view_.y0 || r.y0 >= form_view_.y1;
  };
  // Dropping them keeps a press on the footer or outside the view from reaching a control scrolled
  // under it.
  std::erase_if(engine_targets_, hidden);
  std::erase_if(page_targets_, hidden);
  std::erase_if(tls_targets_, hidden);
  std::erase_if(field_targets_, hidden);
  if (browse_.y1 <= form_view_.y0 || browse_.y0 >= form_view_.y1) browse_ = {};
  if (create_file_box_.y1 <= form_view_.y0 || create_file_box_.y0 >= form_view_.y1) {
    create_file_box_ = {};
  }
  if (scroll_limit_ > 0) {
    // A thin bar at the right says how much of the form shows.
    const double view = form_view_.height();
    // The bar's length is the visible share of the form and its position follows scroll_: a
    // 300-tall view with a limit of 100 gives a share of 0.75, a 225-long bar whose top moves down
    // 75 as scroll_ goes from 0 to 100.
    const double share = view / (view + scroll_limit_);
    const double bar_top = form_view_.y0 + (view - view * share) * (scroll_ / scroll_limit_);
    scene.fill_rounded_rect({box_.x1 - 6, bar_top, box_.x1 - 3, bar_top + view * share}, 1.5,
                            colors.text_muted.with_alpha_f(0.6));
  }

  if (!message_.empty()) {
    const Color tone = tone_ == Tone::Bad    ? colors.danger
                       : tone_ == Tone::Good ? colors.success
                                             : colors.text_muted;
    // The message sits in the footer above the buttons, in the colour of its tone.
    renderer.draw_text(scene, message_, tone, {box_.x0 + side, box_.y1 - u(84)}, 11.5, inner);
  }

  const bool anyway = offers_save_anyway();
  const double button_top = box_.y1 - u(48);
  const double button_bottom = box_.y1 - u(16);
  const auto width_of = [&](std::string_view label, double at_least) {
    return std::max(at_least, renderer.measure(label, 12) + 28);
  };
  // After a failed save probe with an unchanged form the primary button reads "Save anyway" and is
  // wider.
  const char* save_label = anyway ? "Save anyway" : "Save";
  const double save_width = width_of(save_label, anyway ? 116 : 76);
  const double cancel_width = width_of("Cancel", 90);
  // Save at the right, Cancel 10 to its left, Test connection at the left, its right edge never
  // past Cancel's left edge less 10.
  save_ = Rect{box_.x1 - side - save_width, button_top, box_.x1 - side, button_bottom};
  cancel_ = Rect{save_.x0 - 10 - cancel_width, button_top, save_.x0 - 10, button_bottom};
  test_ = Rect{box_.x0 + side, button_top,
               std::min(box_.x0 + side + width_of("Test connection", 130), cancel_.x0 - 10),
               button_bottom};
  vumo_ui::Button::paint(scene, renderer, theme, test_, "Test connection",
                         vumo_ui::ButtonStyle::Secondary, test_.contains(pointer_));
  vumo_ui::Button::paint(scene, renderer, theme, cancel_, "Cancel", vumo_ui::ButtonStyle::Secondary,
                         cancel_.contains(pointer_));
  vumo_ui::Button::paint(scene, renderer, theme, save_, save_label, vumo_ui::ButtonStyle::Primary,
                         save_.contains(pointer_));
}

// Which fields the engine has on any page: SQLite only name and file path, server engines all but
// the file path. Focus and accessibility actions check this, not the page.
bool ConnectionDialog::shows(DialogField field) const {
  if (!is_server(engine_)) return field == DialogField::Name || field == DialogField::FilePath;
  return field != DialogField::FilePath;
}

// Tab and Shift+Tab walk field_order() and wrap: on the six General fields a forward Tab from
// Password, position 5, goes to (5 + 1) % 6 = 0, Name.
void ConnectionDialog::focus_next(bool backward) {
  // The TLS page: the mode selector (no field focused) and the CA file.
  if (is_server(engine_) && page_ == DialogPage::Tls) {
    // The TLS page has two stops, the mode selector (no focus) and the CA file, so either
    // direction toggles between them.
    focus(focused_ ? std::nullopt : std::optional(DialogField::TlsCaFile));
    return;
  }
  const auto order = field_order();
  // Without a focus the first Tab goes to the first field, Shift+Tab to the last.
  if (!focused_) {
    focus(backward ? order.back() : order.front());
    return;
  }
  // A focused field missing from the order leaves position at 0, so Tab moves on as if from the
  // first field.
  std::size_t position = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == *focused_) position = i;
  }
  focus(order[backward ? (position + order.size() - 1) % order.size()
                       : (position + 1) % order.size()]);
}

// Marks every event handled while open; returns an empty outcome while closed.
ConnectionDialog::Outcome ConnectionDialog::handle_event(const vumo_ui::Event& event) {
  if (!open_) return {};
  Outcome outcome{.handled = true};

  if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) {
    pointer_ = move->pos;
    // Pointer moves reach only the inputs of the current engine and page.
    for (DialogField field : field_order()) input(field).handle_event(event);
    return outcome;
  }

  // A form taller than the window scrolls under the wheel.
  if (const auto* wheel = std::get_if<vumo_ui::Wheel>(&event.kind)) {
    double dy = 0;
    if (wheel->pixel_delta) {
      dy = wheel->pixel_delta->y;
    } else if (wheel->line_delta) {
      // A line step scrolls 40 units; a non-finite delta is ignored.
      dy = wheel->line_delta->y * 40;
    }
    if (std::isfinite(dy)) scroll_ = std::clamp(scroll_ - dy, 0.0, scroll_limit_);
    return outcome;
  }

  if (const auto* press = std::get_if<vumo_ui::PointerPress>(&event.kind);
      press && press->button == vumo_ui::PointerButton::Left) {
    const Point p = press->pos;
    // Order matters: footer buttons, then engines, pages, TLS modes, Browse and the check box,
    // then the fields. A press on none of them clears the focus, and one outside the box closes
    // the dialog.
    if (cancel_.contains(p)) {
      close();
      return outcome;
    }
    if (save_.contains(p)) return request_save();
    if (test_.contains(p)) return request_test();
    for (const auto& [engine, rect] : engine_targets_) {
      if (rect.contains(p)) {
        switch_engine(engine);
        return outcome;
      }
    }
    for (const auto& [page, rect] : page_targets_) {
      if (rect.contains(p)) {
        switch_page(page);
        return outcome;
      }
    }
    for (const auto& [mode, rect] : tls_targets_) {
      if (rect.contains(p)) {
        // Choosing a mode also clears the field focus, so the arrows then step the modes.
        tls_mode_ = mode;
        focus(std::nullopt);
        return outcome;
      }
    }
    if (browse_.contains(p)) {
      outcome.browse = true;
      return outcome;
    }
    if (create_file_box_.contains(p)) {
      create_file_ = !create_file_;
      return outcome;
    }
    focus(std::nullopt);
    for (const auto& [field, rect] : field_targets_) {
      if (rect.contains(p)) {
        // The press also goes to the input so it can handle it itself.
        focus(field);
        input(field).handle_event(event);
        return outcome;
      }
    }
    if (!box_.contains(p)) close();
    return outcome;
  }

  if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
    // Ctrl (or Super) with T runs a test; with O, for SQLite only, it asks the caller to browse
    // for a file.
    if (event.ctrl_or_super() && key->key == vumo_ui::Key::Character && key->character == U't') {
      return request_test();
    }
    if (event.ctrl_or_super() && key->key == vumo_ui::Key::Character && key->character == U'o' &&
        !is_server(engine_)) {
      outcome.browse = true;
      return outcome;
    }
    // Control+Tab: the next page (Shift: the previous one).
    if (event.ctrl_or_super() && key->key == vumo_ui::Key::Tab && is_server(engine_)) {
      const std::size_t count = std::size(PAGES);
      const auto index = static_cast<std::size_t>(page_);
      // On the SSH page (index 2 of 3) Ctrl+Tab goes to (2 + 1) % 3 = 0, General; Ctrl+Shift+Tab
      // goes to 1, TLS.
      switch_page(PAGES[event.shift() ? (index + count - 1) % count : (index + 1) % count]);
      return outcome;
    }
    // Alt+Left/Right anywhere, or Left/Right on the first page while no
    // field has the keyboard: the previous or next engine segment.
    const bool sideways = key->key == vumo_ui::Key::Left || key->key == vumo_ui::Key::Right;
    const bool alt = (event.modifiers & vumo_ui::mods::ALT) != 0;
    // Without Alt, the arrows change engine only when no field has the keyboard and the form is
    // SQLite or the General page; on the TLS page the next test gives them to the modes, and
    // elsewhere they reach the focused input, if any.
    if (sideways && (alt || (!focused_ && (!is_server(engine_) || page_ == DialogPage::General)))) {
      const auto at = std::find(std::begin(SEGMENT_ORDER), std::end(SEGMENT_ORDER), engine_);
      const auto index = static_cast<std::size_t>(at - std::begin(SEGMENT_ORDER));
      const std::size_t count = std::size(SEGMENT_ORDER);
      // Stepping wraps: Right from MySQL, the last segment, goes to SQLite.
      switch_engine(SEGMENT_ORDER[key->key == vumo_ui::Key::Right ? (index + 1) % count
                                                                  : (index + count - 1) % count]);
      return outcome;
    }
    if (is_server(engine_) && page_ == DialogPage::Tls && !focused_ && sideways) {
      const auto at = std::find(std::begin(TLS_MODES), std::end(TLS_MODES), tls_mode_);
      const auto index = static_cast<std::size_t>(at - std::begin(TLS_MODES));
      const std::size_t count = std::size(TLS_MODES);
      // Wraps the same way: Right from VerifyFull returns to Off.
      tls_mode_ = TLS_MODES[key->key == vumo_ui::Key::Right ? (index + 1) % count
                                                            : (index + count - 1) % count];
      return outcome;
    }
    switch (key->key) {
      case vumo_ui::Key::Enter:
        // Enter saves from anywhere in the form.
        return request_save();
      case vumo_ui::Key::Tab:
        focus_next(event.shift());
        return outcome;
      case vumo_ui::Key::Escape:
        close();
        return outcome;
      default:
        break;
    }
  }

  // Other events, typing included, go to the focused input; the name then follows any change to
  // host, database or file path.
  if (focused_) input(*focused_).handle_event(event);
  follow_defaults();
  return outcome;
}

// The dialog as a tree: engines as radios, the page tabs and TLS modes for server engines, one
// text field per field of the current page, then the buttons. Ids are a prefix and a key that
// action parses back.
std::optional<AccessNode> ConnectionDialog::accessibility() const {
  if (!open_) return std::nullopt;
  AccessNode root("dialog", mode_ == DialogMode::Edit        ? "Edit database connection"
                            : mode_ == DialogMode::Duplicate ? "Duplicate database connection"
                                                             : "New database connection");
  root.with_description("Enter connection details. Passwords stay on this device.");

  AccessNode engines("group", "Database engine");
  for (EngineKind engine : ACCESS_ORDER) {
    AccessNode radio("radio button", std::string(engine_label(engine)));
    radio.with_id("db.modal.engine:" + std::string(engine_key(engine)));
    if (engine == engine_) radio.with_state("selected");
    engines.add_child(std::move(radio));
  }
  root.add_child(std::move(engines));

  if (is_server(engine_)) {
    AccessNode pages("tab list", "Settings");
    pages.with_description("Shortcut: Control Tab");
    for (DialogPage page : PAGES) {
      AccessNode tab("tab", std::string(page_label(page)));
      tab.with_id("db.modal.page:" + std::string(page_key(page)));
      if (page == page_) tab.with_state("selected");
      pages.add_child(std::move(tab));
    }
    root.add_child(std::move(pages));
  }
  if (is_server(engine_) && page_ == DialogPage::Tls) {
    AccessNode modes("group", "Encryption");
    modes.with_description(std::string(tls_mode_explanation(tls_mode_)));
    for (TlsMode mode : TLS_MODES) {
      AccessNode radio("radio button", std::string(tls_mode_label(mode)));
      radio.with_id("db.modal.tls:" + std::string(tls_mode_key(mode)));
      if (mode == tls_mode_) radio.with_state("selected");
      modes.add_child(std::move(radio));
    }
    root.add_child(std::move(modes));
  }

  for (DialogField field : field_order()) {
    AccessNode node("text field", std::string(info(field).access_label));
    node.with_id("db.modal.field:" + std::string(info(field).key));
    if (focused_ == field) node.with_state("focused");
    // A password field says it is one and never carries its text as a value.
    if (field == DialogField::Password) {
      node.with_state("password");
    } else {
      node.with_value(text(field));
    }
    root.add_child(std::move(node));
  }
  if (!is_server(engine_)) {
    AccessNode browse("button", "Browse\u2026");
    browse.with_id("db.modal.browse").with_description("Shortcut: Control O");
    root.add_child(std::move(browse));
    AccessNode create("check box", "Create a new database file");
    create.with_id("db.modal.create-file");
    if (create_file_) create.with_state("checked");
    root.add_child(std::move(create));
  }
  if (!message_.empty()) {
    // A Bad message is an alert, others a status, marked busy while a probe runs.
    AccessNode message(tone_ == Tone::Bad ? "alert" : "status", message_);
    message.with_id("db.modal.message");
    if (probing()) message.with_state("busy");
    root.add_child(std::move(message));
  }
  AccessNode test("button", "Test connection");
  test.with_id("db.modal.test").with_description("Shortcut: Control T");
  // While a probe runs, Test and Save show as unavailable, matching request_test and request_save,
  // which ignore them then.
  if (probing()) test.with_state("unavailable");
  root.add_child(std::move(test));
  root.add_child(std::move(AccessNode("button", "Cancel").with_id("db.modal.cancel")));
  AccessNode save_button("button", offers_save_anyway() ? "Save anyway" : "Save connection");
  save_button.with_id("db.modal.save");
  if (probing()) save_button.with_state("unavailable");
  root.add_child(std::move(save_button));
  return root;
}

// Performs what assistive technology asks of a node by id. Buttons take only Default; radios, tabs
// and the check box Default or Toggle; fields SetValue, Default or Focus. Anything else, or an
// unknown id, returns an unhandled outcome.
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
    return request_save();
  }
  if (control_id == "db.modal.browse") {
    if (is_server(engine_) || kind != ActionKind::Default) return {};
    return {.handled = true, .browse = true};
  }
  if (control_id == "db.modal.create-file") {
    if (is_server(engine_) || (kind != ActionKind::Default && kind != ActionKind::Toggle))
      return {};
    create_file_ = !create_file_;
    return {.handled = true};
  }
  if (control_id == "db.modal.test") {
    if (kind != ActionKind::Default) return {};
    return request_test();
  }
  constexpr std::string_view engine_prefix = "db.modal.engine:";
  if (control_id.starts_with(engine_prefix)) {
    const auto engine = engine_by_key(control_id.substr(engine_prefix.size()));
    if (!engine || (kind != ActionKind::Default && kind != ActionKind::Toggle)) return {};
    switch_engine(*engine);
    return {.handled = true};
  }
  constexpr std::string_view page_prefix = "db.modal.page:";
  // Page and TLS ids count only while their controls exist, for a server engine and, for TLS ids,
  // on the TLS page; otherwise they fall through unhandled.
  if (control_id.starts_with(page_prefix) && is_server(engine_)) {
    if (kind != ActionKind::Default && kind != ActionKind::Toggle) return {};
    for (DialogPage page : PAGES) {
      if (page_key(page) != control_id.substr(page_prefix.size())) continue;
      switch_page(page);
      return {.handled = true};
    }
    return {};
  }
  constexpr std::string_view tls_prefix = "db.modal.tls:";
  if (control_id.starts_with(tls_prefix) && is_server(engine_) && page_ == DialogPage::Tls) {
    if (kind != ActionKind::Default && kind != ActionKind::Toggle) return {};
    for (TlsMode mode : TLS_MODES) {
      if (tls_mode_key(mode) != control_id.substr(tls_prefix.size())) continue;
      tls_mode_ = mode;
      return {.handled = true};
    }
    return {};
  }
  constexpr std::string_view field_prefix = "db.modal.field:";
  if (control_id.starts_with(field_prefix)) {
    const auto field = field_by_key(control_id.substr(field_prefix.size()));
    // A field the engine does not show takes neither focus nor text.
    if (!field || !shows(*field)) return {};
    // A field of the other page brings its page.
    if (is_server(engine_) && (kind == ActionKind::SetValue || kind == ActionKind::Default ||
                               kind == ActionKind::Focus)) {
      // page_ is set directly, not through switch_page; the branches below then give this field
      // the focus.
      if (*field != DialogField::FilePath) page_ = page_of(*field);
    }
    if (kind == ActionKind::SetValue) {
      if (!value) return {};
      // set_text also lets the suggested name follow, as typing would.
      set_text(*field, *value);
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

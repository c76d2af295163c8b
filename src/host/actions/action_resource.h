// host/actions/action_resource.h
//
// How commands are described to the host: resources (an id, a type, a
// title) carrying verbs, each verb with a label, the kind of action it sends,
// a payload encoder (a fixed payload, or one text argument named "value")
// and its flags. Addresses name one verb of one resource in a text that
// survives any characters in the ids. Used on the UI thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/actions/action_registry.h"

namespace vumo_actions {

// Arguments a user or an automation supplied to a verb.
struct ActionArgs {
  std::map<std::string, std::string, std::less<>> values;
  // The text argument `name`; an empty text when absent.
  [[nodiscard]] std::string text(std::string_view name = "value") const;
};

// A verb that cannot run now, with a code and a message for the user.
struct Unavailable {
  std::string code;
  std::string message;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};

// What running an operation verb does, which decides how the host starts it.
enum class EffectClass {
  Changes = 1,  // changes something (connect, run, browse, export): followed to its end
  Reveals = 2,  // only brings something into view (focus, show): runs at once
};

// A host setting for how a verb's operation runs, beyond its effect class.
enum class Execution {
  // The host follows the operation to its end (polling it, showing its
  // progress and offering to cancel it), whatever its effect class.
  Follow,
};

// Flags of a verb, built fluently:
// ActionSpec{}.destructive().effect_class(EffectClass::Reveals).
class ActionSpec {
 public:
  ActionSpec& destructive(bool on = true) {
    destructive_ = on;
    return *this;
  }
  ActionSpec& effect_class(EffectClass value) {
    effect_class_ = value;
    return *this;
  }
  ActionSpec& unavailable(std::string code, std::string message) {
    unavailable_ = Unavailable{std::move(code), std::move(message)};
    return *this;
  }
  ActionSpec& execution(Execution setting) {
    execution_ = setting;
    return *this;
  }
  [[nodiscard]] bool is_destructive() const { return destructive_; }
  // None for verbs that send collaborative actions rather than operations.
  [[nodiscard]] std::optional<EffectClass> effect() const { return effect_class_; }
  [[nodiscard]] const std::optional<Unavailable>& unavailability() const { return unavailable_; }
  [[nodiscard]] std::optional<Execution> execution_setting() const { return execution_; }
  // True when the host follows the verb's operation until it ends: every
  // operation but one that only reveals something and asks nothing more.
  [[nodiscard]] bool followed() const {
    return effect_class_ != EffectClass::Reveals || execution_ == Execution::Follow;
  }

 private:
  bool destructive_ = false;
  std::optional<EffectClass> effect_class_;
  std::optional<Unavailable> unavailable_;
  std::optional<Execution> execution_;
};

// The one text argument of a verb.
struct TextArgument {
  std::string label;
  std::string suggested;
};

struct Verb {
  std::string id;
  std::string label;
  std::string kind;  // kind of the encoded action it sends
  std::optional<TextArgument> argument;
  std::function<EncodedAction(const ActionArgs&)> encoder;
  ActionSpec flags;

  // A verb that always sends `payload`.
  [[nodiscard]] static Verb fixed(std::string id, std::string label, EncodedAction payload,
                                  ActionSpec flags = {});
  // A verb that builds its payload from the text argument "value".
  [[nodiscard]] static Verb with_text(std::string id, std::string label, std::string kind,
                                      TextArgument argument,
                                      std::function<EncodedAction(std::string_view value)> encode,
                                      ActionSpec flags = {});

  // The encoded action for `args`; an error when the verb is unavailable.
  [[nodiscard]] Result<EncodedAction> encode(const ActionArgs& args) const;
};

struct Resource {
  std::string id;
  std::string type;
  std::string title;
  std::vector<Verb> verbs;
  // The verb with `verb_id`; null when none.
  [[nodiscard]] const Verb* verb(std::string_view verb_id) const;
};

// One verb of one resource.
struct ActionAddress {
  std::string resource_id;
  std::string verb_id;
  // "<resource>/<verb>" with '%', '/' and control characters written as %XX.
  [[nodiscard]] std::string encode() const;
  // The address of an encoded text; none for anything encode() cannot make.
  [[nodiscard]] static std::optional<ActionAddress> decode(std::string_view text);
  friend bool operator==(const ActionAddress&, const ActionAddress&) = default;
};

// Search-result target naming an address: U+0001 "action" U+001F address.
[[nodiscard]] std::string search_target(const ActionAddress& address);
[[nodiscard]] std::optional<ActionAddress> parse_search_target(std::string_view target);

// A label from an identifier: words split at case changes, '_', '-', '.'
// and spaces; the first word capitalised, the rest lower case
// ("AddConnection" → "Add connection", "export_csv" → "Export csv").
[[nodiscard]] std::string humanize_identifier(std::string_view identifier);

// Makes `action` an action of `kind`, whatever kind its encoder gave it.
void enforce_operation_type(EncodedAction& action, std::string_view kind);

}  // namespace vumo_actions

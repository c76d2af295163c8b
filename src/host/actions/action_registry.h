// host/actions/action_registry.h
//
// The action framework's core vocabulary: an encoded action (kind text plus
// JSON payload text), typed actions that apply themselves to the shared
// document, and the registry of decoders that turns one into the other.
// Used on the UI thread only.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vumo_ui::doc {
class Document;
}

namespace vumo_actions {

using base::Result;

struct EncodedAction {
  std::string kind;
  std::string payload;
  friend bool operator==(const EncodedAction&, const EncodedAction&) = default;
};

// A decoded action whose apply step changes the shared document.
class TypedAction {
 public:
  virtual ~TypedAction() = default;
  // Applies the action to the document; an error leaves what was written.
  [[nodiscard]] virtual Result<void> apply(vumo_ui::doc::Document& document) = 0;
};

using ActionDecoder = std::function<Result<std::unique_ptr<TypedAction>>(std::string_view payload)>;

// Decoders by action kind. Filled by the application's setup hook.
class ActionRegistry {
 public:
  // Registers (or replaces) the decoder of `kind`.
  void register_decoder(std::string kind, ActionDecoder decoder) {
    decoders_[std::move(kind)] = std::move(decoder);
  }
  [[nodiscard]] bool knows(std::string_view kind) const {
    return decoders_.find(std::string(kind)) != decoders_.end();
  }
  // The typed action of `action`; an error for an unknown kind or a payload
  // its decoder rejects.
  [[nodiscard]] Result<std::unique_ptr<TypedAction>> decode(const EncodedAction& action) const {
    auto it = decoders_.find(action.kind);
    if (it == decoders_.end()) {
      return std::unexpected("no decoder registered for action kind " + action.kind);
    }
    return it->second(action.payload);
  }

 private:
  std::map<std::string, ActionDecoder, std::less<>> decoders_;
};

}  // namespace vumo_actions

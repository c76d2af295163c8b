// host/ui/access.h
//
// Accessibility nodes: what the widget tree exposes to assistive technology
// and to the automation endpoint. Roles and states are lower-case words
// ("list item", "selected"). A node's identifier is the 64-bit FNV-1a hash
// of its control id's bytes followed by one 0xff byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/gfx/geometry.h"

namespace vumo_ui {

enum class ActionKind { Default, Focus, Toggle, SetValue };

[[nodiscard]] std::uint64_t access_id(std::string_view control_id);

struct AccessNode {
  std::string role;
  std::string label;
  std::optional<std::string> description;
  std::optional<std::string> value;
  std::optional<std::string> control_id;
  std::vector<std::string> states;
  std::optional<Rect> bounds;
  // (index from 1, count) for list items.
  std::optional<std::pair<std::size_t, std::size_t>> position;
  // For text: the caret as a character index into `value`.
  std::optional<std::size_t> caret;
  std::vector<AccessNode> children;

  AccessNode() = default;
  AccessNode(std::string role_, std::string label_)
      : role(std::move(role_)), label(std::move(label_)) {}

  AccessNode& with_description(std::string d) {
    description = std::move(d);
    return *this;
  }
  AccessNode& with_value(std::string v) {
    value = std::move(v);
    return *this;
  }
  AccessNode& with_id(std::string id) {
    control_id = std::move(id);
    return *this;
  }
  AccessNode& with_state(std::string s) {
    states.push_back(std::move(s));
    return *this;
  }
  AccessNode& with_bounds(Rect r) {
    bounds = r;
    return *this;
  }
  AccessNode& with_position(std::size_t index, std::size_t count) {
    position = {{index, count}};
    return *this;
  }
  AccessNode& with_caret(std::size_t character) {
    caret = character;
    return *this;
  }
  AccessNode& with_children(std::vector<AccessNode> c) {
    children = std::move(c);
    return *this;
  }
  AccessNode& add_child(AccessNode c) {
    children.push_back(std::move(c));
    return *this;
  }

  // access_id of the control id, or 0 without one.
  [[nodiscard]] std::uint64_t id() const { return control_id ? access_id(*control_id) : 0; }
  [[nodiscard]] bool has_state(std::string_view s) const;
  // Depth-first search by control id.
  [[nodiscard]] const AccessNode* find(std::string_view control_id) const;
};

}  // namespace vumo_ui

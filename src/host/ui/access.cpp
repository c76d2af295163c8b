// host/ui/access.cpp
//
// Node identifiers and lookups of the accessibility tree.
#include "host/ui/access.h"

#include <algorithm>

namespace vumo_ui {

std::uint64_t access_id(std::string_view control_id) {
  constexpr std::uint64_t OFFSET_BASIS = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t PRIME = 0x100000001b3ULL;
  std::uint64_t h = OFFSET_BASIS;
  for (const char ch : control_id) {
    h ^= static_cast<std::uint8_t>(ch);
    h *= PRIME;
  }
  // The terminator keeps "a" + "b" apart from "ab" when ids are concatenated.
  h ^= 0xffU;
  h *= PRIME;
  return h;
}

bool AccessNode::has_state(std::string_view s) const {
  return std::find(states.begin(), states.end(), s) != states.end();
}

const AccessNode* AccessNode::find(std::string_view id) const {
  if (control_id && *control_id == id) return this;
  for (const AccessNode& child : children) {
    if (const AccessNode* hit = child.find(id)) return hit;
  }
  return nullptr;
}

}  // namespace vumo_ui

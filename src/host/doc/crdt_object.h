// host/doc/crdt_object.h
//
// The objects of a document as the document keeps them: a map's keys with
// their visible writes (concurrent ones stay as conflicts; overwritten ones
// are dropped), or a list's or text's runs of elements. Internal to the
// document.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/doc/crdt.h"
#include "host/doc/crdt_seq.h"

namespace vumo_ui::doc::detail {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

struct MapEntry {
  OpId id;
  Value value;
};

struct KeyState {
  OpId first;                     // smallest op id that ever wrote the key
  std::vector<MapEntry> visible;  // ascending by id; back() wins
};

struct Object {
  ObjKind kind = ObjKind::Map;
  // maps
  std::unordered_map<std::string, KeyState, StringHash, std::equal_to<>> entries;
  std::size_t map_visible = 0;
  // lists and text
  std::unique_ptr<Sequence> seq;

  explicit Object(ObjKind k) : kind(k) {
    if (k != ObjKind::Map) seq = std::make_unique<Sequence>(k == ObjKind::Text);
  }
};

}  // namespace vumo_ui::doc::detail

// host/doc/crdt_seq.h
//
// The elements of a list or text object: a replicated growable array (RGA)
// kept as runs. An item is a run of elements with consecutive op ids of one
// actor, each inserted right after the one before it (so only the first
// element's origin is stored): a paste or a stretch of typing is one item,
// not one entry per character. Items sit in blocks of at most
// MAX_BLOCK_ITEMS with a count of visible elements each, so a position is
// found by skipping blocks; an index from (actor, first counter) to the block
// finds the item holding any element id. Deleted elements stay as tombstones
// (their items are split at the edges of a deletion).
//
// Integration follows RGA: a new run goes right after its origin, past every
// item whose first id is greater than its own (later concurrent inserts at the
// same place and what was inserted after them), so replicas that integrate the
// same runs in any causal order hold the same sequence. Internal to the
// document; not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/doc/crdt.h"

namespace vumo_ui::doc::detail {

// Elements per item at most (text): splitting a long run copies no more.
inline constexpr std::uint32_t MAX_RUN = 2048;
inline constexpr std::size_t MAX_BLOCK_ITEMS = 64;

struct Item {
  OpId id;      // the first element's id; element k is (id.counter + k, id.actor)
  OpId origin;  // what the first element was inserted after (counter 0: the head)
  std::uint32_t length = 1;
  bool deleted = false;
  std::string text;  // text objects: the elements as UTF-8 (lists keep values apart)
};

struct Block {
  std::vector<Item> items;
  std::size_t visible = 0;  // elements not deleted
  std::size_t order = 0;    // index in Sequence::blocks_
};

class Sequence {
 public:
  explicit Sequence(bool text) : text_(text) {}
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  [[nodiscard]] bool is_text() const { return text_; }
  [[nodiscard]] std::size_t visible() const { return visible_; }
  // UTF-8 bytes of the visible text.
  [[nodiscard]] std::size_t visible_bytes() const { return visible_bytes_; }

  // Where an element is.
  struct Cursor {
    std::size_t block = 0;
    std::size_t item = 0;
    std::uint32_t offset = 0;
  };
  // The n-th visible element. REQUIRES: n < visible().
  [[nodiscard]] Cursor nth_visible(std::size_t n) const;
  [[nodiscard]] OpId id_at(const Cursor& at) const;
  [[nodiscard]] const Item& item_at(const Cursor& at) const;
  // The UTF-8 of the character at `at` (text).
  [[nodiscard]] std::string char_at(const Cursor& at) const;
  // The value of the list element `id`; none once deleted.
  [[nodiscard]] const Value* value_of(const OpId& id) const;

  // True when every id (first.counter + k, first.actor), k < count, is an
  // element here.
  [[nodiscard]] bool contains(const OpId& first, std::uint64_t count = 1) const;
  // True when any id (first.counter + k, first.actor), k < count, is an
  // element here.
  [[nodiscard]] bool overlaps(const OpId& first, std::uint64_t count) const;
  // How many consecutive ids from `id` are elements of the item holding it
  // (0 when `id` is none).
  [[nodiscard]] std::uint64_t present_from(const OpId& id) const;

  // Integrates a run: `length` elements with ids from `id`, the first after
  // `origin` (counter 0: the head). Text passes its valid UTF-8 (exactly
  // `length` characters), a list one element's value.
  // REQUIRES: origin is an element or the head; no id of the run exists.
  void insert(const OpId& origin, const OpId& id, std::uint32_t length, std::string_view text,
              std::optional<Value> value = std::nullopt);
  // Marks `count` elements from `first` deleted (already deleted ones stay).
  // REQUIRES: contains(first, count).
  void remove(const OpId& first, std::uint64_t count);

  // The ids of the visible elements [pos, pos + count) as runs of
  // consecutive ids of one actor, in order.
  [[nodiscard]] std::vector<std::pair<OpId, std::uint64_t>> visible_runs(std::size_t pos,
                                                                         std::size_t count) const;
  // The visible text.
  [[nodiscard]] std::string text() const;

  // Every item in order (state snapshots).
  template <class F>
  void for_each_item(F&& f) const {
    for (const auto& block : blocks_) {
      for (const auto& item : block->items) f(item);
    }
  }
  // Appends an item at the end, as read from a state snapshot (lists: with
  // its value unless deleted). REQUIRES: its ids exist nowhere else here.
  void append_loaded(Item item, std::optional<Value> value = std::nullopt);

 private:
  struct Found {
    Block* block = nullptr;
    std::size_t item = 0;
    std::uint32_t offset = 0;
  };
  [[nodiscard]] std::optional<Found> find(const OpId& id) const;
  // Splits the item at `index` of `block` before its element `offset`
  // (0 < offset < length); returns nothing, the new item follows it.
  void split(Block& block, std::size_t index, std::uint32_t offset);
  void index_item(const Item& item, Block* block);
  void unindex_item(const Item& item);
  // Places `item` at `index` of `block` and keeps counts and the index.
  void place(Block& block, std::size_t index, Item item);
  void split_block_if_full(std::size_t b);
  void count(const Item& item, bool add);
  [[nodiscard]] std::size_t byte_offset(const Item& item, std::uint32_t chars) const;

  bool text_;
  std::vector<std::unique_ptr<Block>> blocks_;
  // actor → first counter of each item → the block holding it.
  std::unordered_map<ActorId, std::map<std::uint64_t, Block*>, ActorIdHasher> index_;
  std::unordered_map<OpId, Value, OpIdHasher> values_;  // lists: live elements' values
  std::size_t visible_ = 0;
  std::size_t visible_bytes_ = 0;
};

}  // namespace vumo_ui::doc::detail

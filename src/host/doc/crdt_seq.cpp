// host/doc/crdt_seq.cpp — runs of list and text elements (see crdt_seq.h).
#include "host/doc/crdt_seq.h"

#include <algorithm>

namespace vumo_ui::doc::detail {

namespace {

// True for a UTF-8 continuation byte (10xxxxxx); the walks below step over a lead byte and then
// these, so they move one whole character at a time.
bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// When an item's byte size equals its length, every character is one byte and the character index
// is the byte index. Otherwise it walks characters from the start, e.g. "aéb" (4 bytes, 3 chars)
// with chars 2: 'a' brings at to 1, then 'é' brings it to 2 and skips its continuation byte to 3,
// the byte of 'b'.
std::size_t Sequence::byte_offset(const Item& item, std::uint32_t chars) const {
  if (item.text.size() == item.length) return chars;  // ASCII
  std::size_t at = 0;
  for (std::uint32_t k = 0; k < chars; ++k) {
    ++at;
    while (at < item.text.size() && continuation(item.text[at])) ++at;
  }
  return at;
}

// The actor's index is ordered by each item's first counter, so the last start at or below
// id.counter names the only item that can hold the id. The id is inside it only when its distance
// from that start is below the item's length: an item starting at 10 with length 5 holds 10..14,
// and counter 15 gives offset 5, so none.
std::optional<Sequence::Found> Sequence::find(const OpId& id) const {
  auto by_actor = index_.find(id.actor);
  if (by_actor == index_.end()) return std::nullopt;
  const auto& starts = by_actor->second;
  auto it = starts.upper_bound(id.counter);
  if (it == starts.begin()) return std::nullopt;
  --it;
  Block* block = it->second;
  // The index keeps only the block, so the item is found by scanning that block for the item with
  // this start.
  for (std::size_t i = 0; i < block->items.size(); ++i) {
    const Item& item = block->items[i];
    if (item.id.counter != it->first || item.id.actor != id.actor) continue;
    if (id.counter - it->first >= item.length) return std::nullopt;
    return Found{block, i, static_cast<std::uint32_t>(id.counter - it->first)};
  }
  return std::nullopt;
}

// Records or rebinds an item's start to its block; splits and block moves call it so find keeps
// landing in the right block.
void Sequence::index_item(const Item& item, Block* block) {
  index_[item.id.actor][item.id.counter] = block;
}

void Sequence::unindex_item(const Item& item) {
  auto by_actor = index_.find(item.id.actor);
  if (by_actor != index_.end()) by_actor->second.erase(item.id.counter);
}

// Only the last item starting at or before the run's last counter can reach into the run. E.g. run
// 20..24 against an item starting at 18 with length 3 (18..20): 18 + 3 = 21 > 20, so they overlap.
bool Sequence::overlaps(const OpId& first, std::uint64_t count) const {
  auto by_actor = index_.find(first.actor);
  if (by_actor == index_.end() || count == 0) return false;
  // The last item starting at or before the run's end reaches into it, or
  // none does (items never overlap).
  auto it = by_actor->second.upper_bound(first.counter + count - 1);
  if (it == by_actor->second.begin()) return false;
  --it;
  // The index entry has no length, so the item is looked up again from its own start.
  auto found = find(OpId{it->first, first.actor});
  if (!found) return false;
  const Item& item = found->block->items[found->item];
  return item.id.counter + item.length > first.counter;
}

// Ids present consecutively from `id` within the one item that holds it: item 10 of length 5 and
// id 12 give 3; an unknown id gives 0.
std::uint64_t Sequence::present_from(const OpId& id) const {
  auto found = find(id);
  if (!found) return 0;
  return found->block->items[found->item].length - found->offset;
}

// A run may span several items; each step consumes what the item holding `at` covers and moves
// past it. Deleted items count as present.
bool Sequence::contains(const OpId& first, std::uint64_t count) const {
  OpId at = first;
  while (count > 0) {
    auto found = find(at);
    if (!found) return false;
    const Item& item = found->block->items[found->item];
    const std::uint64_t here = std::min<std::uint64_t>(count, item.length - found->offset);
    at.counter += here;
    count -= here;
  }
  return true;
}

// Only list elements keep a value here (text characters live in item text), and remove erases a
// deleted element's value, so this is null for those.
const Value* Sequence::value_of(const OpId& id) const {
  auto it = values_.find(id);
  return it == values_.end() ? nullptr : &it->second;
}

// Whole blocks are skipped by their visible count, then live items inside the block by their
// length; deleted items take no positions. E.g. blocks with 4 and 6 visible and n 5: the first is
// skipped (n 1), and the search continues in the second.
Sequence::Cursor Sequence::nth_visible(std::size_t n) const {
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const Block& block = *blocks_[b];
    if (n >= block.visible) {
      n -= block.visible;
      continue;
    }
    for (std::size_t i = 0; i < block.items.size(); ++i) {
      const Item& item = block.items[i];
      if (item.deleted) continue;
      if (n < item.length) return {b, i, static_cast<std::uint32_t>(n)};
      n -= item.length;
    }
  }
  return {};
}

OpId Sequence::id_at(const Cursor& at) const {
  const Item& item = item_at(at);
  return OpId{item.id.counter + at.offset, item.id.actor};
}

const Item& Sequence::item_at(const Cursor& at) const {
  return blocks_[at.block]->items[at.item];
}

// The bytes of one character: from its byte offset through the continuation bytes that follow.
std::string Sequence::char_at(const Cursor& at) const {
  const Item& item = item_at(at);
  const std::size_t from = byte_offset(item, at.offset);
  std::size_t to = from + 1;
  while (to < item.text.size() && continuation(item.text[to])) ++to;
  return item.text.substr(from, to - from);
}

// The upper half of an over-full block moves to a new block right after it; moved items are
// indexed to the new block and their visible counts move with them, and every later block is
// renumbered because each shifted by one.
void Sequence::split_block_if_full(std::size_t b) {
  Block& block = *blocks_[b];
  if (block.items.size() <= MAX_BLOCK_ITEMS) return;
  auto fresh = std::make_unique<Block>();
  const std::size_t half = block.items.size() / 2;
  fresh->items.assign(
      std::make_move_iterator(block.items.begin() + static_cast<std::ptrdiff_t>(half)),
      std::make_move_iterator(block.items.end()));
  block.items.resize(half);
  for (const Item& moved : fresh->items) {
    index_item(moved, fresh.get());
    if (!moved.deleted) {
      block.visible -= moved.length;
      fresh->visible += moved.length;
    }
  }
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(fresh));
  for (std::size_t k = b + 1; k < blocks_.size(); ++k) blocks_[k]->order = k;
}

// The head keeps the ids before `offset` and the tail takes the rest with the same deleted flag
// and the head's last element as its origin. E.g. item 10 of length 5 split at 2 gives 10..11 and
// 12..14 with origin 11; the text bytes are divided at that character's byte.
void Sequence::split(Block& block, std::size_t index, std::uint32_t offset) {
  Item tail;
  {
    Item& head = block.items[index];
    tail.id = OpId{head.id.counter + offset, head.id.actor};
    tail.origin = OpId{head.id.counter + offset - 1, head.id.actor};
    tail.length = head.length - offset;
    tail.deleted = head.deleted;
    if (text_) {
      const std::size_t byte = byte_offset(head, offset);
      tail.text.assign(head.text, byte);
      head.text.resize(byte);
    }
    head.length = offset;
  }
  index_item(tail, &block);
  block.items.insert(block.items.begin() + static_cast<std::ptrdiff_t>(index + 1), std::move(tail));
  split_block_if_full(block.order);
}

// Counts a live item into its block and the totals, indexes it, and may split the block, so a
// caller needing the item afterwards must find it again.
void Sequence::place(Block& block, std::size_t index, Item item) {
  if (!item.deleted) {
    block.visible += item.length;
    visible_ += item.length;
    visible_bytes_ += item.text.size();
  }
  index_item(item, &block);
  block.items.insert(block.items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  split_block_if_full(block.order);
}

// The origin (counter 0 = the head) must already be stored, since find's result is taken
// unchecked.
void Sequence::insert(const OpId& origin, const OpId& id, std::uint32_t length,
                      std::string_view text, std::optional<Value> value) {
  if (blocks_.empty()) blocks_.push_back(std::make_unique<Block>());
  std::size_t b = 0;
  std::size_t i = 0;
  if (origin.counter != 0) {
    Found found = *find(origin);
    const Item& at = found.block->items[found.item];
    // When the origin is not its item's last element, the item is split after it so the new run
    // can go directly behind it; the split may move the origin to another block, hence the second
    // find.
    if (found.offset + 1 < at.length) {
      split(*found.block, found.item, found.offset + 1);
      found = *find(origin);
    }
    b = found.block->order;
    i = found.item + 1;
  }
  // Past every item whose first id is greater: later concurrent runs at this
  // place and what follows them.
  bool skipped = false;
  for (;;) {
    if (i == blocks_[b]->items.size()) {
      if (b + 1 < blocks_.size()) {
        ++b;
        i = 0;
        continue;
      }
      break;
    }
    if (blocks_[b]->items[i].id > id) {
      ++i;
      skipped = true;
      continue;
    }
    break;
  }
  // Typing right after our own last character extends that item.
  if (text_ && !skipped && origin.counter != 0) {
    Block* prev_block = nullptr;
    std::size_t prev = 0;
    if (i > 0) {
      prev_block = blocks_[b].get();
      prev = i - 1;
    } else if (b > 0) {
      prev_block = blocks_[b - 1].get();
      prev = prev_block->items.size() - 1;
    }
    if (prev_block != nullptr) {
      Item& last = prev_block->items[prev];
      if (!last.deleted && last.id.actor == id.actor && origin.actor == id.actor &&
          last.id.counter + last.length == id.counter &&
          last.id.counter + last.length - 1 == origin.counter && last.length + length <= MAX_RUN) {
        last.text.append(text);
        last.length += length;
        prev_block->visible += length;
        visible_ += length;
        visible_bytes_ += text.size();
        return;
      }
    }
  }
  // A list element is always an item of length 1; its value is kept in values_ under its id.
  if (!text_) {
    Item item;
    item.id = id;
    item.origin = origin;
    item.length = 1;
    if (value) values_.insert_or_assign(id, std::move(*value));
    place(*blocks_[b], i, std::move(item));
    return;
  }
  // A long run goes in as items of at most MAX_RUN characters, each after
  // the last character of the one before.
  std::uint32_t done = 0;
  std::size_t byte = 0;
  OpId after = origin;
  while (done < length) {
    const std::uint32_t chunk = std::min(MAX_RUN, length - done);
    std::size_t end = byte;
    if (text.size() - byte == length - done) {
      end = byte + chunk;  // ASCII from here on
    } else {
      for (std::uint32_t k = 0; k < chunk; ++k) {
        ++end;
        while (end < text.size() && continuation(text[end])) ++end;
      }
    }
    Item item;
    item.id = OpId{id.counter + done, id.actor};
    item.origin = after;
    item.length = chunk;
    item.text.assign(text.substr(byte, end - byte));
    after = OpId{item.id.counter + chunk - 1, id.actor};
    place(*blocks_[b], i, std::move(item));
    done += chunk;
    byte = end;
    // The placed item is found again because place may have split its block and moved it.
    if (done < length) {
      const Found placed = *find(after);
      b = placed.block->order;
      i = placed.item + 1;
    }
  }
}

// Every id of the run must be stored. Already deleted stretches are skipped without splitting, so
// a repeated delete changes no counts; live items are split so that exactly the deleted span is
// marked. E.g. item 10 of length 5 and remove(11, 2): split at 1, then at 2, and 11..12 is marked,
// visible down by 2.
void Sequence::remove(const OpId& first, std::uint64_t count) {
  OpId at = first;
  while (count > 0) {
    Found found = *find(at);
    {
      const Item& item = found.block->items[found.item];
      if (item.deleted) {
        const std::uint64_t here = std::min<std::uint64_t>(count, item.length - found.offset);
        at.counter += here;
        count -= here;
        continue;
      }
    }
    if (found.offset > 0) {
      split(*found.block, found.item, found.offset);
      found = *find(at);
    }
    if (found.block->items[found.item].length > count) {
      split(*found.block, found.item, static_cast<std::uint32_t>(count));
      found = *find(at);
    }
    Item& item = found.block->items[found.item];
    item.deleted = true;
    found.block->visible -= item.length;
    visible_ -= item.length;
    visible_bytes_ -= item.text.size();
    // The tombstone keeps its text; only a list element's value goes.
    if (!text_) values_.erase(item.id);
    at.counter += item.length;
    count -= item.length;
  }
}

// Ids of `count` visible elements from `pos`, joined into runs of consecutive counters of one
// actor even across separate items, e.g. live items 10..11 and 12..14 give one run (10, 5). Fewer
// are returned when the sequence ends first.
std::vector<std::pair<OpId, std::uint64_t>> Sequence::visible_runs(std::size_t pos,
                                                                   std::size_t count) const {
  std::vector<std::pair<OpId, std::uint64_t>> out;
  if (count == 0) return out;
  Cursor at = nth_visible(pos);
  std::size_t b = at.block;
  std::size_t i = at.item;
  std::uint32_t offset = at.offset;
  while (count > 0 && b < blocks_.size()) {
    const Block& block = *blocks_[b];
    if (i >= block.items.size()) {
      ++b;
      i = 0;
      continue;
    }
    const Item& item = block.items[i];
    if (!item.deleted) {
      const std::uint64_t here = std::min<std::uint64_t>(count, item.length - offset);
      const OpId start{item.id.counter + offset, item.id.actor};
      if (!out.empty() && out.back().first.actor == start.actor &&
          out.back().first.counter + out.back().second == start.counter) {
        out.back().second += here;
      } else {
        out.emplace_back(start, here);
      }
      count -= here;
    }
    offset = 0;
    ++i;
  }
  return out;
}

std::string Sequence::text() const {
  std::string out;
  // The reserve uses the running visible byte total, so the text is built with one allocation.
  out.reserve(visible_bytes_);
  for (const auto& block : blocks_) {
    for (const auto& item : block->items) {
      if (!item.deleted) out += item.text;
    }
  }
  return out;
}

// A loaded item goes after everything loaded before it, with no placement by origin, so the state
// must list items in sequence order; a new block starts when the last is full, and a deleted
// item's value is dropped.
void Sequence::append_loaded(Item item, std::optional<Value> value) {
  if (blocks_.empty() || blocks_.back()->items.size() >= MAX_BLOCK_ITEMS) {
    blocks_.push_back(std::make_unique<Block>());
    blocks_.back()->order = blocks_.size() - 1;
    blocks_.back()->items.reserve(MAX_BLOCK_ITEMS);
  }
  Block& block = *blocks_.back();
  if (!item.deleted) {
    block.visible += item.length;
    visible_ += item.length;
    visible_bytes_ += item.text.size();
    if (!text_ && value) values_.insert_or_assign(item.id, std::move(*value));
  }
  // A loaded state lists runs mostly in counter order (typing appends), so
  // the end of the actor's index is the usual place: the hint saves the search.
  auto& by_counter = index_[item.id.actor];
  by_counter.insert_or_assign(by_counter.end(), item.id.counter, &block);
  block.items.push_back(std::move(item));
}

}  // namespace vumo_ui::doc::detail

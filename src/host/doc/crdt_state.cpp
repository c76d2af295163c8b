// host/doc/crdt_state.cpp
//
// The merged state of a document as bytes, and the merge of two replicas'
// states. A state holds what later changes need to merge: every object with
// its visible map writes (op ids included) and its runs (tombstones and
// origins included), every applied change hash, the heads, each actor's last
// seq and greatest op counter, and the changes that still wait for deps.
//
// Encoding (unsigned LEB128 integers; an op id is its counter and, when not
// 0, an index into the actor table):
//   u8 version (1) | n actors | actors[16]... | max_op
//   | n actor states | (actor, seq, max counter)...
//   | n heads | heads[32]... | n hashes | hashes[32]... (sorted)
//   | n waiting | (length, encoded change)...
//   | n objects | objects...
// an object: id | u8 kind | map: n keys | (key, first id, n writes | (id, value)...)...
//                         | list or text: n items | (id, origin, length, u8 deleted,
//                                                    text bytes or value)...
// a value: u8 tag (0 string, 1 signed, 2 unsigned, 3 false, 4 true, 5 object) + data.
//
// Merging rests on one fact: each actor's changes apply in seq order with
// rising op counters, so a replica has applied op (c, a) exactly when c is at
// most the greatest counter it saw of a. What the other replica holds and this
// one has not seen is taken in; what this one holds that the other has seen
// but no longer shows (a write it overwrote) is dropped.
#include <algorithm>
#include <unordered_set>

#include "host/doc/crdt.h"
#include "host/doc/crdt_object.h"

namespace vumo_ui::doc {

using detail::Item;
using detail::KeyState;
using detail::MapEntry;
using detail::Object;

namespace {

constexpr std::uint8_t STATE_VERSION = 1;

void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void put_bytes(std::string& out, std::string_view bytes) {
  put_varint(out, bytes.size());
  out.append(bytes);
}

struct Writer {
  std::string out;
  std::unordered_map<ActorId, std::uint64_t, ActorIdHasher> index;

  void id(const OpId& id) {
    put_varint(out, id.counter);
    if (id.counter != 0) put_varint(out, index.at(id.actor));
  }
  void value(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) {
      out.push_back(0);
      put_bytes(out, *s);
    } else if (auto* i = std::get_if<std::int64_t>(&v)) {
      out.push_back(1);
      auto u = static_cast<std::uint64_t>(*i);
      put_varint(out, (u << 1) ^ (*i < 0 ? ~std::uint64_t{0} : 0));
    } else if (auto* u = std::get_if<std::uint64_t>(&v)) {
      out.push_back(2);
      put_varint(out, *u);
    } else if (auto* b = std::get_if<bool>(&v)) {
      out.push_back(*b ? 4 : 3);
    } else {
      const auto& ref = std::get<ObjectRef>(v);
      out.push_back(5);
      id(ref.id.id);
      out.push_back(static_cast<char>(ref.kind));
    }
  }
};

struct Reader {
  std::string_view in;
  std::size_t at = 0;
  bool bad = false;
  std::vector<ActorId> actors;
  // The greatest counter of each actor's ids read, checked against the
  // actor's counter: ids a later change of that actor takes must be free.
  std::unordered_map<ActorId, std::uint64_t, ActorIdHasher> top;

  // The entry of the actor seen last: ids come in runs of one actor.
  std::uint64_t* last_top = nullptr;
  ActorId last_actor{};

  void saw(const OpId& id, std::uint64_t last = 0) {
    if (id.counter == 0) return;
    if (last_top == nullptr || !(last_actor == id.actor)) {
      last_top = &top[id.actor];  // map nodes stay put as the map grows
      last_actor = id.actor;
    }
    *last_top = std::max(*last_top, std::max(id.counter, last));
  }

  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= in.size()) break;
      auto b = static_cast<std::uint8_t>(in[at++]);
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    bad = true;
    return 0;
  }
  std::uint8_t byte() {
    if (at >= in.size()) {
      bad = true;
      return 0;
    }
    return static_cast<std::uint8_t>(in[at++]);
  }
  std::string_view bytes(std::uint64_t n) {
    if (n > in.size() - at) {
      bad = true;
      return {};
    }
    std::string_view out = in.substr(at, n);
    at += n;
    return out;
  }
  // A count of items each at least `min_size` bytes long.
  std::uint64_t count(std::uint64_t min_size) {
    std::uint64_t n = varint();
    if (n > (in.size() - at) / min_size) {
      bad = true;
      return 0;
    }
    return n;
  }
  OpId id() {
    OpId id;
    id.counter = varint();
    if (id.counter > MAX_OP_COUNTER) bad = true;
    if (id.counter == 0) return id;
    std::uint64_t i = varint();
    if (i >= actors.size()) {
      bad = true;
      return {};
    }
    id.actor = actors[i];
    saw(id);
    return id;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> array() {
    std::array<std::uint8_t, N> a{};
    std::string_view b = bytes(N);
    if (b.size() == N) std::copy(b.begin(), b.end(), a.begin());
    return a;
  }
  Value value() {
    switch (byte()) {
      case 0:
        return std::string(bytes(varint()));
      case 1: {
        std::uint64_t z = varint();
        return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
      }
      case 2:
        return varint();
      case 3:
        return false;
      case 4:
        return true;
      case 5: {
        ObjectRef ref;
        ref.id.id = id();
        std::uint8_t kind = byte();
        if (kind > static_cast<std::uint8_t>(ObjKind::Text) || ref.id.is_root()) bad = true;
        ref.kind = static_cast<ObjKind>(kind);
        return ref;
      }
      default:
        bad = true;
        return false;
    }
  }
};

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// ---------------------------------------------------------------- encode

std::string Document::encode_state() {
  if (!pending_.empty()) commit();
  Writer w;
  std::unordered_set<ActorId, ActorIdHasher> noted;
  auto note = [&](const ActorId& a) { noted.insert(a); };
  std::vector<std::pair<ActorId, ActorState>> states(actors_.begin(), actors_.end());
  std::sort(states.begin(), states.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [actor, state] : states) note(actor);
  auto note_value = [&](const Value& v) {
    if (auto* ref = std::get_if<ObjectRef>(&v)) note(ref->id.id.actor);
  };
  std::vector<std::pair<OpId, const Object*>> objects;
  objects.emplace_back(OpId{}, root_.get());
  for (const auto& [id, object] : objects_) objects.emplace_back(id, object.get());
  std::sort(objects.begin(), objects.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [id, object] : objects) {
    note(id.actor);
    for (const auto& [key, state] : object->entries) {
      note(state.first.actor);
      for (const auto& e : state.visible) {
        note(e.id.actor);
        note_value(e.value);
      }
    }
    if (object->seq) {
      object->seq->for_each_item([&](const Item& item) {
        note(item.id.actor);
        note(item.origin.actor);
      });
    }
  }
  std::vector<ActorId> actors(noted.begin(), noted.end());
  std::sort(actors.begin(), actors.end());
  for (std::size_t i = 0; i < actors.size(); ++i) w.index.emplace(actors[i], i);
  std::vector<ChangeHash> hashes = applied_base_;
  hashes.insert(hashes.end(), applied_.begin(), applied_.end());
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());

  std::string& out = w.out;
  out.reserve(64 + actors.size() * 16 + hashes.size() * 32 + 64 * objects.size());
  out.push_back(static_cast<char>(STATE_VERSION));
  put_varint(out, actors.size());
  for (const auto& a : actors) out.append(reinterpret_cast<const char*>(a.data()), a.size());
  put_varint(out, max_op_);
  put_varint(out, states.size());
  for (const auto& [actor, state] : states) {
    put_varint(out, w.index.at(actor));
    put_varint(out, state.seq);
    put_varint(out, state.max_counter);
  }
  put_varint(out, heads_.size());
  for (const auto& h : heads_) out.append(reinterpret_cast<const char*>(h.data()), h.size());
  put_varint(out, hashes.size());
  for (const auto& h : hashes) out.append(reinterpret_cast<const char*>(h.data()), h.size());
  std::vector<const Change*> waiting;
  for (const auto& [dep, list] : waiting_) {
    for (const auto& c : list) waiting.push_back(c.get());
  }
  std::sort(waiting.begin(), waiting.end(),
            [](const Change* a, const Change* b) { return a->hash < b->hash; });
  put_varint(out, waiting.size());
  for (const Change* c : waiting) put_bytes(out, c->bytes.empty() ? encode_change(*c) : c->bytes);
  put_varint(out, objects.size());
  for (const auto& entry : objects) {
    // Plain names: lambdas below use them (older compilers cannot capture
    // structured bindings).
    const OpId& id = entry.first;
    const Object* object = entry.second;
    w.id(id);
    out.push_back(static_cast<char>(object->kind));
    if (object->kind == ObjKind::Map) {
      std::vector<std::pair<std::string_view, const KeyState*>> keys;
      keys.reserve(object->entries.size());
      for (const auto& [key, state] : object->entries) keys.emplace_back(key, &state);
      std::sort(keys.begin(), keys.end());
      put_varint(out, keys.size());
      for (const auto& [key, state_ptr] : keys) {
        const KeyState& state = *state_ptr;
        put_bytes(out, key);
        w.id(state.first);
        put_varint(out, state.visible.size());
        for (const auto& e : state.visible) {
          w.id(e.id);
          w.value(e.value);
        }
      }
      continue;
    }
    std::size_t items = 0;
    object->seq->for_each_item([&](const Item&) { ++items; });
    put_varint(out, items);
    const bool text = object->kind == ObjKind::Text;
    object->seq->for_each_item([&](const Item& item) {
      w.id(item.id);
      w.id(item.origin);
      put_varint(out, item.length);
      out.push_back(item.deleted ? 1 : 0);
      if (text) {
        put_bytes(out, item.text);
      } else if (!item.deleted) {
        const Value* v = object->seq->value_of(item.id);
        w.value(v != nullptr ? *v : Value{false});
      }
    });
  }
  return std::move(out);
}

// ---------------------------------------------------------------- decode

Result<Document> Document::decode_state(std::string_view bytes, ActorId actor) {
  Reader r{bytes};
  Document d(actor);
  if (r.byte() != STATE_VERSION) return std::unexpected("unknown document state format");
  const std::uint64_t n_actors = r.count(16);
  for (std::uint64_t i = 0; i < n_actors && !r.bad; ++i) r.actors.push_back(r.array<16>());
  d.max_op_ = r.varint();
  if (d.max_op_ > MAX_OP_COUNTER) r.bad = true;
  const std::uint64_t n_states = r.count(3);
  for (std::uint64_t i = 0; i < n_states && !r.bad; ++i) {
    std::uint64_t a = r.varint();
    ActorState state;
    state.seq = r.varint();
    state.max_counter = r.varint();
    if (a >= r.actors.size() || state.max_counter > d.max_op_) {
      r.bad = true;
      break;
    }
    d.actors_[r.actors[a]] = state;
  }
  const std::uint64_t n_heads = r.count(32);
  for (std::uint64_t i = 0; i < n_heads && !r.bad; ++i) d.heads_.push_back(r.array<32>());
  std::sort(d.heads_.begin(), d.heads_.end());
  const std::uint64_t n_hashes = r.count(32);
  d.applied_base_.reserve(n_hashes);
  for (std::uint64_t i = 0; i < n_hashes && !r.bad; ++i) d.applied_base_.push_back(r.array<32>());
  // Written sorted and distinct: one pass proves it, and only a state that
  // is not is sorted and made distinct here.
  if (std::adjacent_find(d.applied_base_.begin(), d.applied_base_.end(),
                         [](const ChangeHash& a, const ChangeHash& b) { return !(a < b); }) !=
      d.applied_base_.end()) {
    std::sort(d.applied_base_.begin(), d.applied_base_.end());
    d.applied_base_.erase(std::unique(d.applied_base_.begin(), d.applied_base_.end()),
                          d.applied_base_.end());
  }
  std::vector<std::string_view> waiting;
  const std::uint64_t n_waiting = r.count(1);
  for (std::uint64_t i = 0; i < n_waiting && !r.bad; ++i) waiting.push_back(r.bytes(r.varint()));

  // Object references are checked once every object is there.
  std::vector<ObjectRef> refs;
  const std::uint64_t n_objects = r.count(2);
  bool root_seen = false;
  for (std::uint64_t i = 0; i < n_objects && !r.bad; ++i) {
    const OpId id = r.id();
    const std::uint8_t kind_byte = r.byte();
    if (kind_byte > static_cast<std::uint8_t>(ObjKind::Text)) {
      r.bad = true;
      break;
    }
    const auto kind = static_cast<ObjKind>(kind_byte);
    Object* object = nullptr;
    if (id.counter == 0) {
      if (root_seen || kind != ObjKind::Map) {
        r.bad = true;
        break;
      }
      root_seen = true;
      object = d.root_.get();
    } else {
      auto [it, fresh] = d.objects_.emplace(id, std::make_unique<Object>(kind));
      if (!fresh) {
        r.bad = true;
        break;
      }
      object = it->second.get();
    }
    if (kind == ObjKind::Map) {
      const std::uint64_t n_keys = r.count(3);
      for (std::uint64_t k = 0; k < n_keys && !r.bad; ++k) {
        std::string key(r.bytes(r.varint()));
        KeyState state;
        state.first = r.id();
        const std::uint64_t n_visible = r.count(2);
        for (std::uint64_t v = 0; v < n_visible && !r.bad; ++v) {
          MapEntry e;
          e.id = r.id();
          e.value = r.value();
          if (auto* ref = std::get_if<ObjectRef>(&e.value)) refs.push_back(*ref);
          state.visible.push_back(std::move(e));
        }
        std::sort(state.visible.begin(), state.visible.end(),
                  [](const MapEntry& a, const MapEntry& b) { return a.id < b.id; });
        if (!state.visible.empty()) ++object->map_visible;
        if (!object->entries.emplace(std::move(key), std::move(state)).second) r.bad = true;
      }
      continue;
    }
    const bool text = kind == ObjKind::Text;
    const std::uint64_t n_items = r.count(4);
    std::vector<OpId> origins;
    struct Range {
      ActorId actor;
      std::uint64_t from, to;
      bool operator<(const Range& o) const {
        return actor != o.actor ? actor < o.actor : from < o.from;
      }
    };
    std::vector<Range> ranges;
    // The count is bounded by the bytes left; the reservation by less, so
    // that a forged count cannot claim much memory up front.
    const std::size_t expected =
        static_cast<std::size_t>(std::min<std::uint64_t>(n_items, 1u << 20));
    origins.reserve(expected);
    ranges.reserve(expected);
    for (std::uint64_t k = 0; k < n_items && !r.bad; ++k) {
      Item item;
      item.id = r.id();
      item.origin = r.id();
      const std::uint64_t length = r.varint();
      const std::uint8_t deleted = r.byte();
      if (item.id.counter == 0 || length == 0 || length > detail::MAX_RUN || deleted > 1 ||
          length > MAX_OP_COUNTER - item.id.counter || item.origin.counter >= item.id.counter ||
          (!text && length != 1)) {
        r.bad = true;
        break;
      }
      item.length = static_cast<std::uint32_t>(length);
      item.deleted = deleted == 1;
      r.saw(item.id, item.id.counter + length - 1);
      std::optional<Value> value;
      if (text) {
        item.text = std::string(r.bytes(r.varint()));
        std::size_t chars = 0;
        for (char c : item.text) chars += continuation(c) ? 0 : 1;
        if (chars != length || !base::is_valid_utf8(item.text)) r.bad = true;
      } else if (!item.deleted) {
        value = r.value();
        if (auto* ref = std::get_if<ObjectRef>(&*value)) refs.push_back(*ref);
      }
      if (r.bad) break;
      // Typing makes an item's origin the last element of the item before
      // it, which is then known to be here: only other origins are searched.
      if (ranges.empty() || item.origin.counter == 0 ||
          !(item.origin.actor == ranges.back().actor) || item.origin.counter < ranges.back().from ||
          item.origin.counter >= ranges.back().to) {
        origins.push_back(item.origin);
      }
      ranges.push_back({item.id.actor, item.id.counter, item.id.counter + length});
      object->seq->append_loaded(std::move(item), std::move(value));
    }
    // No two items may share an id: the index finds each id in one item.
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t k = 1; k < ranges.size(); ++k) {
      if (ranges[k].actor == ranges[k - 1].actor && ranges[k].from < ranges[k - 1].to) r.bad = true;
    }
    // Every origin is an element of this sequence: the last range starting
    // at or before it, of its actor, reaches it.
    for (const OpId& origin : origins) {
      if (origin.counter == 0) continue;
      auto after = std::upper_bound(
          ranges.begin(), ranges.end(), origin, [](const OpId& o, const Range& range) {
            return o.actor != range.actor ? o.actor < range.actor : o.counter < range.from;
          });
      if (after == ranges.begin() || std::prev(after)->actor != origin.actor ||
          std::prev(after)->to <= origin.counter) {
        r.bad = true;
        break;
      }
    }
  }
  if (r.bad || r.at != bytes.size() || !root_seen)
    return std::unexpected("malformed document state");
  for (const auto& [who, top] : r.top) {
    auto it = d.actors_.find(who);
    if (it == d.actors_.end() || it->second.max_counter < top)
      return std::unexpected("malformed document state");
  }
  for (const ObjectRef& ref : refs) {
    if (d.object_kind(ref.id) != ref.kind) return std::unexpected("malformed document state");
  }
  d.retain_changes_ = false;
  for (std::string_view w : waiting) {
    // A waiting change that no longer decodes is dropped, as it would be
    // when it finally applied.
    (void)d.apply_encoded(w);
  }
  d.retain_changes_ = true;
  d.changes_.clear();
  return d;
}

// ---------------------------------------------------------------- merge

void Document::merge_state(const Document& other) {
  if (!pending_.empty()) commit();
  // What each side had seen, before anything moves.
  auto seen_counter = [](const Document& d, const OpId& id) {
    if (id.counter == 0) return true;
    auto it = d.actors_.find(id.actor);
    return it != d.actors_.end() && id.counter <= it->second.max_counter;
  };
  const auto mine = [&](const OpId& id) { return seen_counter(*this, id); };
  const auto theirs = [&](const OpId& id) { return seen_counter(other, id); };

  // Objects the other replica made that we never saw.
  std::vector<std::pair<Object*, const Object*>> pairs;
  pairs.emplace_back(root_.get(), other.root_.get());
  for (const auto& [id, object] : other.objects_) {
    auto it = objects_.find(id);
    if (it == objects_.end()) {
      if (mine(id)) continue;  // we saw it made: it is here unless the state is damaged
      it = objects_.emplace(id, std::make_unique<Object>(object->kind)).first;
    }
    if (it->second->kind != object->kind) continue;
    pairs.emplace_back(it->second.get(), object.get());
  }

  // A reference the merged document could not follow (a damaged state
  // names an object that is missing here or is of another kind) is left out.
  const auto resolves = [&](const Value& v) {
    const auto* ref = std::get_if<ObjectRef>(&v);
    return ref == nullptr || object_kind(ref->id) == ref->kind;
  };

  struct Run {
    Object* object;
    Item item;
    std::optional<Value> value;
  };
  std::vector<Run> runs;
  for (const auto& pair : pairs) {
    Object* to = pair.first;
    const Object* from = pair.second;
    if (to->kind == ObjKind::Map) {
      static const KeyState none;
      auto merge_key = [&](const std::string& key) {
        auto theirs_it = from->entries.find(key);
        const bool they_have = theirs_it != from->entries.end();
        const KeyState& their = they_have ? theirs_it->second : none;
        auto [it, fresh] = to->entries.emplace(key, KeyState{their.first, {}});
        KeyState& state = it->second;
        const bool was_visible = !state.visible.empty();
        if (!fresh && they_have) state.first = std::min(state.first, their.first);
        // Ours that they saw and no longer show were overwritten there.
        std::erase_if(state.visible, [&](const MapEntry& e) {
          return theirs(e.id) && std::none_of(their.visible.begin(), their.visible.end(),
                                              [&](const MapEntry& t) { return t.id == e.id; });
        });
        for (const auto& e : their.visible) {
          if (mine(e.id) || !resolves(e.value)) continue;
          auto at = std::lower_bound(state.visible.begin(), state.visible.end(), e.id,
                                     [](const MapEntry& a, const OpId& b) { return a.id < b; });
          if (at == state.visible.end() || !(at->id == e.id)) state.visible.insert(at, e);
        }
        const bool now_visible = !state.visible.empty();
        if (was_visible && !now_visible) --to->map_visible;
        if (!was_visible && now_visible) ++to->map_visible;
      };
      std::vector<std::string> keys;
      for (const auto& [key, state] : from->entries) keys.push_back(key);
      for (const auto& [key, state] : to->entries) {
        if (!from->entries.contains(key)) keys.push_back(key);
      }
      for (const auto& key : keys) merge_key(key);
      continue;
    }
    const bool text = to->kind == ObjKind::Text;
    from->seq->for_each_item([&](const Item& item) {
      // The part of the run we saw is here already (its tombstones may be
      // news); the rest is new to us.
      std::uint64_t seen_part = 0;
      if (auto it = actors_.find(item.id.actor); it != actors_.end()) {
        const std::uint64_t top = it->second.max_counter;
        if (top >= item.id.counter)
          seen_part = std::min<std::uint64_t>(item.length, top - item.id.counter + 1);
      }
      if (seen_part > 0 && item.deleted && to->seq->contains(item.id, seen_part)) {
        to->seq->remove(item.id, seen_part);
      }
      if (seen_part == item.length) return;
      Run run{to, {}, std::nullopt};
      run.item.id = OpId{item.id.counter + seen_part, item.id.actor};
      run.item.origin = seen_part == 0 ? item.origin : OpId{run.item.id.counter - 1, item.id.actor};
      run.item.length = static_cast<std::uint32_t>(item.length - seen_part);
      run.item.deleted = item.deleted;
      if (text) {
        std::size_t byte = 0;
        for (std::uint64_t k = 0; k < seen_part; ++k) {
          ++byte;
          while (byte < item.text.size() && continuation(item.text[byte])) ++byte;
        }
        run.item.text = item.text.substr(byte);
      } else if (const Value* v = from->seq->value_of(item.id)) {
        if (resolves(*v)) {
          run.value = *v;
        } else {
          run.item.deleted = true;
        }
      }
      runs.push_back(std::move(run));
    });
  }
  // Causal order: a run's origin has a smaller counter than the run.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run& a, const Run& b) { return a.item.id < b.item.id; });
  for (auto& run : runs) {
    auto& seq = *run.object->seq;
    const Item& item = run.item;
    // A run whose origin is missing or whose ids are taken: a damaged state.
    if (item.origin.counter != 0 && !seq.contains(item.origin)) continue;
    if (seq.overlaps(item.id, item.length)) continue;
    seq.insert(item.origin, item.id, item.length, item.text, std::move(run.value));
    if (item.deleted) seq.remove(item.id, item.length);
  }

  // Heads: ours unless they built on it; theirs unless we built on it.
  std::vector<ChangeHash> heads;
  for (const auto& h : heads_) {
    if (!other.has_change(h) || std::binary_search(other.heads_.begin(), other.heads_.end(), h))
      heads.push_back(h);
  }
  for (const auto& h : other.heads_) {
    if (!has_change(h) || std::binary_search(heads_.begin(), heads_.end(), h)) heads.push_back(h);
  }
  std::sort(heads.begin(), heads.end());
  heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
  heads_ = std::move(heads);

  std::vector<ChangeHash> hashes = applied_base_;
  hashes.insert(hashes.end(), applied_.begin(), applied_.end());
  hashes.insert(hashes.end(), other.applied_base_.begin(), other.applied_base_.end());
  hashes.insert(hashes.end(), other.applied_.begin(), other.applied_.end());
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  applied_base_ = std::move(hashes);
  applied_.clear();

  for (const auto& [actor, state] : other.actors_) {
    ActorState& here = actors_[actor];
    here.seq = std::max(here.seq, state.seq);
    here.max_counter = std::max(here.max_counter, state.max_counter);
  }
  max_op_ = std::max(max_op_, other.max_op_);
  ++revision_;
  // Changes that waited here may have what they need now; changes they
  // wait for may wait here too, or apply now.
  std::vector<std::shared_ptr<const Change>> again;
  for (auto& [dep, list] : waiting_) {
    for (auto& change : list) again.push_back(std::move(change));
  }
  waiting_.clear();
  waiting_hashes_.clear();
  queued_count_ = 0;
  for (const auto& [dep, list] : other.waiting_) {
    for (const auto& change : list) again.push_back(change);
  }
  for (const auto& change : again) {
    if (!has_change(change->hash)) (void)apply_change(*change);
  }
}

}  // namespace vumo_ui::doc

// host/doc/crdt.h
//
// The shared document: a small operation-based CRDT. The root is a map; maps
// keep the last writer per key (greatest op id wins, concurrent values stay
// as conflicts); lists and text are replicated growable arrays (RGA). Every
// local edit becomes an op that is integrated at once through the same path
// remote ops take; commit() packs the pending ops into a Change whose hash
// (SHA-256 of its canonical encoding) names it, and whose deps are the heads
// it was made on. Remote changes apply only once their deps are applied;
// those that arrive early wait in a queue. Applying a change twice changes
// nothing, and replicas that applied the same changes read the same values
// whatever the order of delivery.
//
// Positions and lengths of text are in Unicode scalar values (characters),
// never bytes. Lists and text keep their elements as runs (crdt_seq.h): an
// insert of many characters is one op that takes one op id per character,
// a deletion one op per run of consecutive ids, so a paste of megabytes is a
// handful of ops and items, not one per character. A text object holds at
// most MAX_TEXT_BYTES, and one change at most MAX_CHANGE_BYTES: an edit
// beyond either is refused whole, before anything is written.
//
// The whole merged state can be saved and loaded (encode_state /
// decode_state) and merged with another replica's state (merge_state), so a
// document opens from a snapshot instead of replaying its history.
//
// Not thread-safe: the host uses one document on the UI thread.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/ids.h"
#include "base/result.h"
#include "base/utf8.h"

namespace vumo_ui::doc {

using base::Result;

using ActorId = std::array<std::uint8_t, 16>;
using ChangeHash = std::array<std::uint8_t, 32>;

// Lower-case hex of an actor id or a hash.
[[nodiscard]] inline std::string to_hex(const ActorId& actor) {
  return base::to_hex(actor);
}
[[nodiscard]] inline std::string to_hex(const ChangeHash& hash) {
  return base::to_hex(hash);
}
// 32 lower-case hex digits → actor id; none otherwise.
[[nodiscard]] inline std::optional<ActorId> parse_actor_hex(std::string_view text) {
  return base::parse_hex_array<16>(text);
}
// A fresh random actor id.
[[nodiscard]] inline ActorId random_actor() {
  return base::random_array<16>();
}

// Op id: total order by counter, then by actor bytes. Counter 0 is never
// handed out; (0, zero actor) names the root map and the list head.
// Counters stay at or below MAX_OP_COUNTER: a change from elsewhere that
// uses a greater one is refused, so no counter can wrap back to the root's.
inline constexpr std::uint64_t MAX_OP_COUNTER = std::uint64_t{1} << 62;

struct OpId {
  std::uint64_t counter = 0;
  ActorId actor{};
  friend auto operator<=>(const OpId&, const OpId&) = default;
  friend bool operator==(const OpId&, const OpId&) = default;
};

enum class ObjKind : std::uint8_t { Map, List, Text };

// An object of the document: the root map or the object created by an op.
struct ObjId {
  OpId id;
  [[nodiscard]] static ObjId root() { return ObjId{}; }
  [[nodiscard]] bool is_root() const { return id.counter == 0; }
  friend auto operator<=>(const ObjId&, const ObjId&) = default;
  friend bool operator==(const ObjId&, const ObjId&) = default;
};

inline const ObjId ROOT = ObjId::root();

// A nested object as a value: its id and kind.
struct ObjectRef {
  ObjId id;
  ObjKind kind = ObjKind::Map;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// Scalars a document stores. Write integers with their exact type
// (std::int64_t{5}, std::uint64_t{5}) to pick signed or unsigned.
using Scalar = std::variant<std::string, std::int64_t, std::uint64_t, bool>;
// What a read yields: a scalar or a nested object.
using Value = std::variant<std::string, std::int64_t, std::uint64_t, bool, ObjectRef>;

// Typed helpers over a read; none when the value is absent or of another type.
[[nodiscard]] std::optional<std::string> as_string(const std::optional<Value>& value);
[[nodiscard]] std::optional<bool> as_bool(const std::optional<Value>& value);
[[nodiscard]] std::optional<ObjectRef> as_object(const std::optional<Value>& value);
[[nodiscard]] Value to_value(const Scalar& scalar);

enum class OpAction : std::uint8_t { Set = 0, MakeMap = 1, MakeList = 2, MakeText = 3, Delete = 4 };

// One operation. Map ops carry `key` and `pred` (the ops they overwrite);
// list ops carry `elem`: for an insert the element it follows (counter 0 =
// the head), for a delete the first element removed, and `count` elements
// with consecutive ids from it are removed. A text insert is a Set op whose
// value holds its characters (in format 1 only the first counts); it takes
// one op id per character, every other op one.
struct Op {
  OpAction action = OpAction::Set;
  bool insert = false;
  bool in_list = false;
  ObjId obj;
  std::string key;
  OpId elem;
  Scalar value;
  std::vector<OpId> pred;
  std::uint64_t count = 1;  // deletes in a list or text
  friend bool operator==(const Op&, const Op&) = default;
};

// A committed group of ops. The first op has id (start_op, actor), and each
// next op's counter follows the ids the one before took.
struct Change {
  ActorId actor{};
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::vector<ChangeHash> deps;  // sorted
  std::vector<Op> ops;
  ChangeHash hash{};
  std::string bytes;  // the canonical encoding the hash is taken of
  // Encoding format: 1 (one character per text insert, one element per
  // delete: what every version reads) or 2 (runs). Commits pick 1 whenever
  // it can hold the change, so a change made alike everywhere stays alike.
  std::uint8_t format = 1;
};

// Limits of what one participant may write.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{64} << 20;
inline constexpr std::size_t MAX_CHANGE_BYTES = std::size_t{72} << 20;

// Canonical binary form of a change (without its hash).
[[nodiscard]] std::string encode_change(const Change& change);
// Parses an encoded change and computes its hash; an error for anything
// malformed (never crashes on garbage). Without `keep_bytes` the change's
// `bytes` stay empty (a reader that lets the change go once applied).
[[nodiscard]] Result<Change> decode_change(std::string_view bytes, bool keep_bytes = true);
// SHA-256 of bytes.
[[nodiscard]] ChangeHash sha256(std::string_view bytes);

struct ChangeHashHasher {
  std::size_t operator()(const ChangeHash& h) const noexcept {
    std::size_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | h[static_cast<std::size_t>(i)];
    return v;
  }
};
struct ActorIdHasher {
  std::size_t operator()(const ActorId& a) const noexcept {
    std::size_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | a[static_cast<std::size_t>(i)];
    return v;
  }
};
struct OpIdHasher {
  std::size_t operator()(const OpId& id) const noexcept {
    std::size_t v = id.counter * 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 8; ++i)
      v ^= static_cast<std::size_t>(id.actor[static_cast<std::size_t>(i)]) << (8 * i);
    return v;
  }
};

namespace detail {
struct Object;
class Sequence;
}  // namespace detail

class Document {
 public:
  // A document with a fresh random actor, or with the given actor.
  Document();
  explicit Document(ActorId actor);
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  [[nodiscard]] const ActorId& actor() const { return actor_; }
  // Changes the local actor. REQUIRES: no pending ops. Later changes continue
  // that actor's sequence.
  void set_actor(ActorId actor);

  // ---- reads ----
  // Kind of an object; none when it does not exist.
  [[nodiscard]] std::optional<ObjKind> object_kind(ObjId obj) const;
  // The winning value at a map key; none when absent or obj is not a map.
  [[nodiscard]] std::optional<Value> get(ObjId map, std::string_view key) const;
  // Every visible value at the key, winner last.
  [[nodiscard]] std::vector<Value> get_all(ObjId map, std::string_view key) const;
  // The element at a list index; none when out of range or not a list.
  [[nodiscard]] std::optional<Value> get(ObjId list, std::size_t index) const;
  // Keys with a value, in the order they were first written.
  [[nodiscard]] std::vector<std::string> keys(ObjId map) const;
  // Keys with a value (maps), visible elements (lists), characters (text);
  // 0 for a missing object.
  [[nodiscard]] std::size_t length(ObjId obj) const;
  // Full text of a text object as UTF-8; an error for anything else.
  [[nodiscard]] Result<std::string> text(ObjId text) const;

  // ---- writes (pending until commit) ----
  [[nodiscard]] Result<void> put(ObjId map, std::string_view key, Scalar value);
  [[nodiscard]] Result<ObjId> put_object(ObjId map, std::string_view key, ObjKind kind);
  [[nodiscard]] Result<void> remove(ObjId map, std::string_view key);
  // Inserts before `index` (index == length appends).
  [[nodiscard]] Result<void> insert(ObjId list, std::size_t index, Scalar value);
  [[nodiscard]] Result<ObjId> insert_object(ObjId list, std::size_t index, ObjKind kind);
  [[nodiscard]] Result<void> remove_at(ObjId list, std::size_t index);
  // Deletes `del` characters at `pos` and inserts `text` there (invalid
  // UTF-8 is stored with the one replacement policy). Refused whole when the
  // text would exceed MAX_TEXT_BYTES or the pending change MAX_CHANGE_BYTES.
  [[nodiscard]] Result<void> splice_text(ObjId text, std::size_t pos, std::size_t del,
                                         std::string_view insert);
  // UTF-8 bytes of a text object's visible text (0 for anything else).
  [[nodiscard]] std::size_t text_bytes(ObjId text) const;

  // ---- changes ----
  [[nodiscard]] bool has_pending() const { return !pending_.empty(); }
  // Grows with every op integrated, local or remote: a cheap "did anything
  // change since I last looked" for views that mirror the document.
  [[nodiscard]] std::uint64_t revision() const { return revision_; }
  // Packs the pending ops into one change on top of the current heads, or
  // null when nothing is pending. The change is kept (see changes()) and
  // also queued for take_local_changes().
  std::shared_ptr<const Change> commit();
  // Applies a change from anywhere. Pending local ops are committed first
  // (collect them with take_local_changes). Returns true when it applied,
  // false when it was already known or now waits for missing deps, an
  // error when it is malformed or contradicts what is applied.
  [[nodiscard]] Result<bool> apply_change(Change change);
  // Decodes and applies.
  [[nodiscard]] Result<bool> apply_encoded(std::string_view bytes);
  // Applies a change that every participant makes byte for byte the same
  // (a fixed actor, deps and ops: the origin of a document's layout) and,
  // when it was new here, hands it out with take_local_changes() like a
  // local one, so our log carries it to participants that do not make it
  // themselves. Made twice, anywhere, it is one change.
  [[nodiscard]] Result<bool> adopt_change(const Change& change);
  // Local changes committed since the last call, oldest first.
  [[nodiscard]] std::vector<std::shared_ptr<const Change>> take_local_changes();

  // Makes room for `count` more changes (a load that knows its size).
  void reserve_changes(std::size_t count);

  [[nodiscard]] std::vector<ChangeHash> heads() const;  // sorted
  [[nodiscard]] bool has_change(const ChangeHash& hash) const;
  // How many changes are applied.
  [[nodiscard]] std::size_t change_count() const { return applied_base_.size() + applied_.size(); }
  // Every change applied since the document was made or loaded, in
  // application order (a causal order), while retain_changes is on (the
  // default); a document kept on disk turns it off and lets its changes go
  // once applied.
  [[nodiscard]] const std::vector<std::shared_ptr<const Change>>& changes() const {
    return changes_;
  }
  void retain_changes(bool keep);
  // Changes that wait for deps that never arrived.
  [[nodiscard]] std::size_t queued() const { return queued_count_; }
  // Greatest op counter seen.
  [[nodiscard]] std::uint64_t max_op() const { return max_op_; }
  // Last applied seq of an actor (0 when none).
  [[nodiscard]] std::uint64_t last_seq(const ActorId& actor) const;
  // Every actor with applied changes and its last seq, sorted by actor.
  [[nodiscard]] std::vector<std::pair<ActorId, std::uint64_t>> seen() const;

  // ---- state (crdt_state.cpp) ----
  // The merged state: objects with their live values and runs (tombstones
  // included), the applied change hashes, heads, every actor's last seq and
  // counter, and the changes that wait for deps. Pending ops are committed
  // first.
  [[nodiscard]] std::string encode_state();
  // A document from encode_state's bytes, with `actor` as its local actor;
  // an error for anything malformed (never crashes on garbage).
  [[nodiscard]] static Result<Document> decode_state(std::string_view bytes, ActorId actor);
  // Takes in what `other` has applied and this document has not: values
  // another replica wrote, runs and tombstones, hashes, heads and waiting
  // changes. Replicas that merged each other's states read the same. Both
  // must have applied each actor's changes in its seq order, as apply_change
  // ensures. Pending ops are committed first.
  void merge_state(const Document& other);

 private:
  detail::Object* find(ObjId obj) const;
  [[nodiscard]] Result<detail::Object*> find_kind(ObjId obj, bool want_map) const;
  [[nodiscard]] OpId next_id();
  // Whether `width` more counters fit below MAX_OP_COUNTER (a change from
  // elsewhere may have brought the document close to it). Our own ops stay
  // under the limit, so every run of ours passes a peer's checks.
  [[nodiscard]] Result<void> counters_left(std::uint64_t width) const;
  struct Placed;  // where the ops of a change being checked take their ids
  [[nodiscard]] Result<void> check_op(const Change& change, std::size_t index,
                                      std::vector<Placed>& placed) const;
  [[nodiscard]] static std::uint32_t text_run(const Op& op, std::uint8_t format, std::string& owned,
                                              std::string_view& view);
  // `run` and `width`: a text insert's valid characters and their count.
  void integrate(const Op& op, OpId id, std::string_view run = {}, std::uint64_t width = 1);
  void local(Op op, OpId id, std::uint64_t width);
  void note_applied(const ChangeHash& hash);
  Result<ObjId> make_in_map(ObjId map, std::string_view key, OpAction action, Scalar value);
  Result<ObjId> make_in_list(ObjId list, std::size_t index, OpAction action, Scalar value);
  [[nodiscard]] Result<bool> apply_ready(std::shared_ptr<const Change> change);
  void store(std::shared_ptr<const Change> change);

  ActorId actor_{};
  std::uint64_t max_op_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t pending_start_ = 0;
  std::vector<Op> pending_;
  std::size_t pending_bytes_ = 0;
  std::uint8_t pending_format_ = 1;
  bool retain_changes_ = true;
  std::unordered_map<OpId, std::unique_ptr<detail::Object>, OpIdHasher> objects_;
  std::unique_ptr<detail::Object> root_;
  std::vector<ChangeHash> heads_;
  // Applied change hashes: a sorted base (from a loaded state) and the rest.
  std::vector<ChangeHash> applied_base_;
  std::unordered_set<ChangeHash, ChangeHashHasher> applied_;
  struct ActorState {
    std::uint64_t seq = 0;          // last applied seq
    std::uint64_t max_counter = 0;  // greatest op counter of its applied changes
  };
  std::unordered_map<ActorId, ActorState, ActorIdHasher> actors_;
  std::vector<std::shared_ptr<const Change>> changes_;
  std::vector<std::shared_ptr<const Change>> outbox_;
  // Waiting changes keyed by one dep they miss.
  std::unordered_map<ChangeHash, std::vector<std::shared_ptr<const Change>>, ChangeHashHasher>
      waiting_;
  std::unordered_set<ChangeHash, ChangeHashHasher> waiting_hashes_;
  std::size_t queued_count_ = 0;
};

// Replaces the text of `text` with `new_text` by one splice covering only the
// span between their common prefix and common suffix (in characters).
[[nodiscard]] Result<void> splice_text_diffed(Document& document, ObjId text,
                                              std::string_view new_text);

// The document as compact JSON: maps as objects (keys in first-write order,
// winners only), lists as arrays, text as strings, integers as numbers.
[[nodiscard]] std::string to_json(const Document& document);

// UTF-8 ↔ characters (base/utf8.h: a maximal invalid subpart decodes as one U+FFFD).
using base::utf8_append;
using base::utf8_decode;

}  // namespace vumo_ui::doc

// host/doc/crdt_test.cpp
//
// The CRDT document: named concurrency scenarios replayed in every order of
// delivery, seeded random editing on several replicas compared with a plain
// string model, and the change encoding.
#include "host/doc/crdt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace vumo_ui::doc {
namespace {

// Builds an ActorId by filling every byte with one number, so actors made from larger numbers
// order after smaller ones and the tie-breaking in the scenarios is predictable. The tests drive
// Document through local edits, commit(), which turns pending ops into a Change, and apply_change
// or apply_encoded on other replicas, then compare to_json, heads, seen and queued counts.
// replay_every_order, merge and the shuffles deliver one set of changes in many orders, relying on
// out-of-order changes being queued until their deps arrive. reference_text recomputes text
// straight from the raw ops as a check that does not depend on the document's own structures.
ActorId actor_of(std::uint8_t n) {
  ActorId a{};
  a.fill(n);
  return a;
}

// Delivers `changes` to fresh replicas in every permutation and checks that
// each ends with the same JSON and heads as `expected`.
void replay_every_order(const std::vector<std::shared_ptr<const Change>>& changes,
                        const std::string& expected_json,
                        const std::vector<ChangeHash>& expected_heads) {
  // The order starts sorted ascending, so next_permutation visits each permutation exactly once
  // before returning false; three changes give six replays.
  std::vector<std::size_t> order(changes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  int runs = 0;
  do {
    // A fresh document per order, so nothing carries over between replays.
    Document d(actor_of(99));
    // Only has_value is asserted: a change that arrives before its deps returns false and is
    // queued, which is expected here.
    for (std::size_t i : order) ASSERT_TRUE(d.apply_change(*changes[i]).has_value());
    // Once every change has been delivered, each queued change must have been released.
    ASSERT_EQ(d.queued(), 0u);
    ASSERT_EQ(to_json(d), expected_json) << "order #" << runs;
    ASSERT_EQ(d.heads(), expected_heads);
    ++runs;
  } while (std::next_permutation(order.begin(), order.end()));
  // More than one run means the scenario really produced several changes to reorder.
  EXPECT_GT(runs, 1);
}

// A named two-replica case: base runs first and is shared, then concurrent runs on both replicas
// without either seeing the other's edits.
struct Scenario {
  std::string name;
  // Builds the edits on two replicas that start from a shared base; returns
  // the JSON both must converge to.
  std::function<void(Document& a, Document& b)> base;
  // Edits made independently on a and b after both hold the base.
  std::function<void(Document& a, Document& b)> concurrent;
  // The JSON that every replica and every replay must reach.
  std::string expected;
};

TEST(DocumentScenarios, ConvergeInEveryOrderOfDelivery) {
  // Actor 2 > actor 1, so with equal counters b's op wins.
  std::vector<Scenario> scenarios = {
      {"concurrent puts on one key", [](Document&, Document&) {},
       [](Document& a, Document& b) {
         ASSERT_TRUE(a.put(ROOT, "k", std::string("from a")));
         ASSERT_TRUE(b.put(ROOT, "k", std::string("from b")));
       },
       R"({"k":"from b"})"},
      {"concurrent inserts at one place",
       [](Document& a, Document&) {
         auto t = a.put_object(ROOT, "t", ObjKind::Text);
         ASSERT_TRUE(t);
         ASSERT_TRUE(a.splice_text(*t, 0, 0, "ac"));
       },
       [](Document& a, Document& b) {
         // b already applied a's base change, so the text id read from a names the same object on
         // b.
         auto t = as_object(a.get(ROOT, "t"))->id;
         // a types X then Y after 'a', giving "aXYc"; Y is anchored to X, so it stays directly
         // after X wherever X lands.
         ASSERT_TRUE(a.splice_text(t, 1, 0, "X"));
         ASSERT_TRUE(a.splice_text(t, 2, 0, "Y"));
         // b also inserts after 'a'; the expected "abXYc" puts b's insert ahead of a's whole run.
         ASSERT_TRUE(b.splice_text(t, 1, 0, "b"));
       },
       R"({"t":"abXYc"})"},
      {"insert after a deleted element",
       [](Document& a, Document&) {
         auto t = a.put_object(ROOT, "t", ObjKind::Text);
         ASSERT_TRUE(t);
         ASSERT_TRUE(a.splice_text(*t, 0, 0, "abc"));
       },
       [](Document& a, Document& b) {
         auto t = as_object(a.get(ROOT, "t"))->id;
         // a deletes 'b' while b inserts Z right after that 'b'; Z keeps its place beside the
         // tombstone, giving "aZc".
         ASSERT_TRUE(a.splice_text(t, 1, 1, ""));
         ASSERT_TRUE(b.splice_text(t, 2, 0, "Z"));
       },
       R"({"t":"aZc"})"},
      {"nested objects created concurrently at one key", [](Document&, Document&) {},
       [](Document& a, Document& b) {
         // Both replicas create a map at "m"; the losing map and its "x" vanish from the JSON
         // rather than being merged into the winner.
         auto ma = a.put_object(ROOT, "m", ObjKind::Map);
         ASSERT_TRUE(ma);
         ASSERT_TRUE(a.put(*ma, "x", std::int64_t{1}));
         auto mb = b.put_object(ROOT, "m", ObjKind::Map);
         ASSERT_TRUE(mb);
         ASSERT_TRUE(b.put(*mb, "y", std::uint64_t{2}));
       },
       R"({"m":{"y":2}})"},
      {"delete concurrent with a put",
       [](Document& a, Document&) { ASSERT_TRUE(a.put(ROOT, "k", true)); },
       [](Document& a, Document& b) {
         // The delete only removes the value a had seen, so b's concurrent put of false survives.
         ASSERT_TRUE(a.remove(ROOT, "k"));
         ASSERT_TRUE(b.put(ROOT, "k", false));
       },
       R"({"k":false})"},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    Document a(actor_of(1));
    Document b(actor_of(2));
    s.base(a, b);
    a.commit();
    // The base is committed on a and copied to b, giving both a shared history before the
    // concurrent edits.
    for (const auto& c : a.changes()) ASSERT_TRUE(b.apply_change(*c));
    s.concurrent(a, b);
    a.commit();
    b.commit();
    // Only b's changes go to a, so a alone ends with the full change set used for the replays.
    for (const auto& c : b.changes()) ASSERT_TRUE(a.apply_change(*c));
    ASSERT_EQ(to_json(a), s.expected);
    // a's heads after merging become the heads every replay must reach.
    replay_every_order(a.changes(), s.expected, a.heads());
  }
}

TEST(DocumentScenarios, ConflictsStayVisibleUntilOverwritten) {
  Document a(actor_of(1));
  Document b(actor_of(2));
  ASSERT_TRUE(a.put(ROOT, "k", std::string("a")));
  ASSERT_TRUE(b.put(ROOT, "k", std::string("b")));
  auto ca = a.commit();
  auto cb = b.commit();
  ASSERT_TRUE(a.apply_change(*cb));
  // Both concurrent values are kept side by side as a conflict.
  ASSERT_EQ(a.get_all(ROOT, "k").size(), 2u);
  // This put is made after a has seen both values, so it supersedes both of them.
  ASSERT_TRUE(a.put(ROOT, "k", std::string("c")));
  auto cc = a.commit();
  ASSERT_TRUE(b.apply_change(*ca));
  ASSERT_TRUE(b.apply_change(*cc));
  // b received cc, which overwrote both conflicting values, so a single value remains.
  EXPECT_EQ(b.get_all(ROOT, "k").size(), 1u);
  EXPECT_EQ(as_string(b.get(ROOT, "k")), "c");
  EXPECT_EQ(a.heads(), b.heads());
  // One head, because cc depends on both ca and cb.
  EXPECT_EQ(a.heads().size(), 1u);
}

TEST(Document, ChangesApplyOnceAndWaitForTheirDeps) {
  Document a(actor_of(1));
  ASSERT_TRUE(a.put(ROOT, "x", std::int64_t{-5}));
  auto c1 = a.commit();
  ASSERT_TRUE(a.put(ROOT, "y", std::string("two")));
  auto c2 = a.commit();
  // A commit with nothing pending returns nullptr rather than an empty change.
  EXPECT_EQ(a.commit(), nullptr);

  Document b(actor_of(2));
  // c2 depends on c1, which b lacks, so c2 is queued: the result is false, not an error, and
  // nothing is visible yet.
  EXPECT_EQ(b.apply_change(*c2), false);
  EXPECT_EQ(b.queued(), 1u);
  EXPECT_FALSE(b.get(ROOT, "y"));
  // Applying c1 returns true and also releases the queued c2.
  EXPECT_EQ(b.apply_change(*c1), true);
  EXPECT_EQ(b.queued(), 0u);
  // Changes already held are accepted as no-ops returning false.
  EXPECT_EQ(b.apply_change(*c1), false);
  EXPECT_EQ(b.apply_change(*c2), false);
  EXPECT_EQ(to_json(b), R"({"x":-5,"y":"two"})");
  // c1 is c2's dep, so only c2's hash remains a head.
  EXPECT_EQ(b.heads(), std::vector<ChangeHash>{c2->hash});
}

TEST(Document, ChangeEncodingRoundTripsAndRejectsGarbage) {
  Document a(actor_of(1));
  auto list = a.put_object(ROOT, "l", ObjKind::List);
  ASSERT_TRUE(list);
  // The list goes [MAX] then [MAX, MIN]; the map inserted at 0 makes [map, MAX, MIN], and
  // remove_at(1) drops MAX, matching the JSON below.
  ASSERT_TRUE(a.insert(*list, 0, std::uint64_t{UINT64_MAX}));
  ASSERT_TRUE(a.insert(*list, 1, std::int64_t{INT64_MIN}));
  auto m = a.insert_object(*list, 0, ObjKind::Map);
  ASSERT_TRUE(m);
  ASSERT_TRUE(a.put(*m, std::string("ü\0k", 4), std::string("v\0", 2)));
  ASSERT_TRUE(a.remove_at(*list, 1));
  auto c = a.commit();
  // Decoding the committed bytes must reproduce the ops and hash, and re-encoding must give the
  // same bytes.
  auto decoded = decode_change(c->bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->ops, c->ops);
  EXPECT_EQ(decoded->hash, c->hash);
  EXPECT_EQ(encode_change(*decoded), c->bytes);
  EXPECT_EQ(to_json(a), "{\"l\":[{\"ü\\u0000k\":\"v\\u0000\"},-9223372036854775808]}");

  // Every truncation and every single-byte flip either fails to decode or is
  // rejected / applied without crashing.
  for (std::size_t n = 0; n < c->bytes.size(); ++n) {
    // Every strict prefix, the empty one included, must fail to decode.
    EXPECT_FALSE(decode_change(std::string_view(c->bytes).substr(0, n)));
  }
  for (std::size_t i = 0; i < c->bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = c->bytes;
      // One bit flipped per case; the result is discarded because only the absence of a crash is
      // checked.
      bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
      Document fresh(actor_of(3));
      (void)fresh.apply_encoded(bad);
      (void)to_json(fresh);
    }
  }
}

TEST(Document, RejectsChangesThatContradictTheDocument) {
  Document a(actor_of(1));
  ASSERT_TRUE(a.put(ROOT, "k", true));
  auto c1 = a.commit();
  // The copy is re-encoded and rehashed so it is self-consistent, yet a already holds a different
  // seq 1 from this actor.
  Change fork = *c1;  // same actor and seq, other content
  fork.ops[0].value = false;
  fork.bytes = encode_change(fork);
  fork.hash = sha256(fork.bytes);
  // EXPECT_FALSE on the expected value means an error, not the false returned for queued or
  // duplicate changes.
  EXPECT_FALSE(a.apply_change(fork));

  // A change with no deps inserting into object 77 of actor 5, which this document never created.
  Change orphan;
  orphan.actor = actor_of(5);
  orphan.seq = 1;
  orphan.start_op = 1;
  Op op;
  op.in_list = true;
  op.insert = true;
  op.obj = ObjId{OpId{77, actor_of(5)}};
  op.value = std::string("x");
  orphan.ops.push_back(op);
  orphan.bytes = encode_change(orphan);
  orphan.hash = sha256(orphan.bytes);
  EXPECT_FALSE(a.apply_change(orphan));
  // Neither refused change left a trace in the document.
  EXPECT_EQ(to_json(a), R"({"k":true})");

  // A delete naming the head of a list or text that never held an element.
  for (ObjKind kind : {ObjKind::List, ObjKind::Text}) {
    Document owner(actor_of(1));
    auto seq = owner.put_object(ROOT, "s", kind);
    ASSERT_TRUE(seq);
    auto made = owner.commit();
    Document peer(actor_of(2));
    ASSERT_EQ(peer.apply_change(*made), true);
    Change head_delete;
    head_delete.actor = actor_of(6);
    head_delete.seq = 1;
    head_delete.start_op = 10;
    // Depending on made means the change is checked at once instead of waiting in the queue.
    head_delete.deps = {made->hash};
    Op del;
    del.action = OpAction::Delete;
    del.in_list = true;
    del.obj = *seq;
    head_delete.ops.push_back(del);
    head_delete.bytes = encode_change(head_delete);
    head_delete.hash = sha256(head_delete.bytes);
    auto applied = peer.apply_encoded(head_delete.bytes);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "bad sequence op");
    // The refused delete left the empty sequence untouched.
    EXPECT_EQ(peer.length(*seq), 0u);
  }
}

// A peer's first change, one map op at counter `start`, encoded.
std::string peer_change_at(std::uint64_t start) {
  // Other Op fields keep their defaults; the change has seq 1 and no deps, so it applies to a
  // fresh document at once.
  Change change;
  change.actor = actor_of(5);
  change.seq = 1;
  change.start_op = start;
  Op op;
  op.key = "k";
  op.value = std::string("x");
  change.ops.push_back(op);
  return encode_change(change);
}

// A peer's change whose op counters sit near the top of the range is
// refused: our next op would otherwise wrap to counter 0, the root's id.
TEST(Document, RefusesOpCountersThatCouldWrap) {
  // Each start at or above MAX_OP_COUNTER is refused.
  for (std::uint64_t start : {UINT64_MAX, UINT64_MAX - 1, MAX_OP_COUNTER}) {
    Document d(actor_of(1));
    EXPECT_FALSE(d.apply_encoded(peer_change_at(start))) << start;
    ASSERT_TRUE(d.put(ROOT, "mine", true));
    auto nested = d.put_object(ROOT, "m", ObjKind::Map);
    ASSERT_TRUE(nested);
    // Later local ops still get distinct counters: a new object's id is not the root's.
    EXPECT_FALSE(nested->is_root());
    ASSERT_TRUE(d.put(*nested, "inner", true));
    EXPECT_EQ(to_json(d), R"({"mine":true,"m":{"inner":true}})");
  }
}

// A peer's change may bring the counters close to the top; our own edits
// then stop at the top with a reason, and what we hold still saves and loads.
TEST(Document, LocalEditsStopAtTheCounterLimit) {
  Document d(actor_of(1));
  auto t = d.put_object(ROOT, "t", ObjKind::Text);
  ASSERT_TRUE(t);
  d.commit();
  // The peer's op sits at MAX - 3, so this replica's next counter becomes MAX - 2.
  ASSERT_TRUE(d.apply_encoded(peer_change_at(MAX_OP_COUNTER - 3)));

  ASSERT_TRUE(d.put(ROOT, "a", true));          // MAX - 2
  // Two characters would need MAX - 1 and MAX, and the splice is refused as a whole.
  EXPECT_FALSE(d.splice_text(*t, 0, 0, "xy"));  // would reach MAX
  ASSERT_TRUE(d.splice_text(*t, 0, 0, "x"));    // MAX - 1
  // Counters up to MAX - 1 are used, so every further local op is refused, with the reason naming
  // the counters as used up.
  auto refused = d.put(ROOT, "b", true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("used up"), std::string::npos);
  EXPECT_FALSE(d.insert_object(*t, 0, ObjKind::Map));
  d.commit();

  // The state is loaded under another actor; it must show the same JSON, and the change list must
  // replay on a third replica.
  auto again = Document::decode_state(d.encode_state(), actor_of(2));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(to_json(*again), to_json(d));
  Document other(actor_of(3));
  for (const auto& c : d.changes()) EXPECT_TRUE(other.apply_change(*c));
  EXPECT_EQ(to_json(other), to_json(d));
}

TEST(Document, SpliceTextWorksInCharacters) {
  Document d(actor_of(1));
  auto t = d.put_object(ROOT, "t", ObjKind::Text);
  ASSERT_TRUE(t);
  ASSERT_TRUE(d.splice_text(*t, 0, 0, "héllo wörld"));
  // Length counts characters: "héllo wörld" has 11 though é and ö take two bytes each.
  EXPECT_EQ(d.length(*t), 11u);
  // Removing four characters from index 1 drops "éllo", leaving "hey wörld".
  ASSERT_TRUE(d.splice_text(*t, 1, 4, "ey"));
  EXPECT_EQ(d.text(*t), "hey wörld");
  // The text now has 9 characters, so deleting one at index 9 runs past the end and is refused.
  EXPECT_FALSE(d.splice_text(*t, 9, 1, ""));
  // ROOT is a map, so text splicing on it is refused.
  EXPECT_FALSE(d.splice_text(ROOT, 0, 0, "x"));

  struct Case {
    std::string from, to;
    std::size_t expected_ops;
  };
  // The op counts show that splice_text_diffed edits only the differing middle, measured in
  // characters: one op for a pure insertion or deletion, two when a middle is replaced, none when
  // nothing changes.
  for (const Case& c : std::vector<Case>{{"SELECT 1;", "SELECT 12;", 1},
                                         {"SELECT 1;", "SELECT 1;", 0},
                                         {"aaa", "aa", 1},
                                         {"ab€cd", "ab€Xcd", 1},
                                         {"", "new", 1},
                                         {"old", "", 1},
                                         {"old text", "new text", 2}}) {
    Document e(actor_of(2));
    auto text = e.put_object(ROOT, "t", ObjKind::Text);
    ASSERT_TRUE(e.splice_text(*text, 0, 0, c.from));
    e.commit();
    ASSERT_TRUE(splice_text_diffed(e, *text, c.to));
    EXPECT_EQ(e.text(*text), c.to);
    auto change = e.commit();
    // An unchanged text leaves nothing to commit, so a null change counts as zero ops.
    EXPECT_EQ(change ? change->ops.size() : 0u, c.expected_ops) << c.from << " → " << c.to;
  }
}

// A paste of megabytes is one op in one change of about its own size, and
// another replica applies it alike; a text beyond the limit is refused
// whole, before anything is written.
TEST(Document, LargeTextsAreRunsAndTooLargeOnesAreRefusedWhole) {
  Document a(actor_of(1));
  auto t = a.put_object(ROOT, "t", ObjKind::Text);
  ASSERT_TRUE(t);
  a.commit();
  // 2 << 20 is 2 MiB of bytes; every 997th byte is made 'y' so the text is not uniform.
  std::string big(2 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = 'y';
  // é takes two bytes, so the byte size is unchanged while the character count drops by one.
  big.replace(1000, 2, "é");  // not only ASCII
  ASSERT_TRUE(a.splice_text(*t, 0, 0, big));
  auto paste = a.commit();
  EXPECT_EQ(paste->ops.size(), 1u);
  // The whole paste is carried as one op with at most 200 bytes of overhead beyond the text.
  EXPECT_LE(paste->bytes.size(), big.size() + 200);
  // The edit keeps the first MiB and deletes about a MiB of characters; the 400-byte bound below
  // holds only if that deleted range is not spelled out per character.
  ASSERT_TRUE(splice_text_diffed(a, *t, big.substr(0, 1 << 20) + " tail"));
  auto replace = a.commit();
  EXPECT_LE(replace->bytes.size(), 400u) << "only the ends changed";
  Document b(actor_of(2));
  for (const auto& c : a.changes()) ASSERT_EQ(b.apply_encoded(c->bytes), true);
  EXPECT_EQ(b.text(*t), a.text(*t));
  // Length counts code points, so it must equal the decoded character count of the stored text.
  EXPECT_EQ(a.length(*t), utf8_decode(*a.text(*t)).size());

  const std::string before = *a.text(*t);
  // One byte over the 64 MiB limit.
  const std::string too_large((64 << 20) + 1, 'z');
  auto refused = a.splice_text(*t, 0, 0, too_large);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("at most 64 MiB"), std::string::npos) << refused.error();
  // Replacing everything would also be too large: nothing is deleted.
  EXPECT_FALSE(a.splice_text(*t, 0, a.length(*t), too_large));
  // The refusal left no pending ops, since the previous commit emptied them.
  EXPECT_FALSE(a.has_pending());
  EXPECT_EQ(a.text(*t), before);
}

// ---------------------------------------------------------------- random replicas

class Replica {
 public:
  // model is in char32_t so its indices match the document's character positions.
  Replica(std::uint8_t n) : doc(actor_of(n)) {}
  Document doc;
  std::u32string model;   // text as a plain string, kept in step with local edits
  std::size_t caret = 0;  // where typing goes on
};

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

// Changes are shuffled so they arrive out of causal order; ones already held come back as false,
// which has_value accepts.
void merge(Replica& to, const Replica& from, std::mt19937& rng) {
  auto changes = from.doc.changes();
  std::shuffle(changes.begin(), changes.end(), rng);
  for (const auto& c : changes) ASSERT_TRUE(to.doc.apply_change(*c).has_value());
  ASSERT_EQ(to.doc.queued(), 0u);
}

// The text a plain one-element-at-a-time RGA makes of `changes` (in a
// causal order) for the text object `text`: what the runs must equal.
std::string reference_text(const std::vector<std::shared_ptr<const Change>>& changes, ObjId text) {
  // Every inserted character with its op id, kept in document order; deleted ones stay as
  // tombstones so later ops can still find them.
  struct Elem {
    OpId id;
    char32_t c;
    bool deleted;
  };
  std::vector<Elem> elems;
  // Linear search; an id never inserted records a test failure and falls back to index 0.
  auto index_of = [&](const OpId& id) {
    for (std::size_t i = 0; i < elems.size(); ++i)
      if (elems[i].id == id) return i;
    ADD_FAILURE() << "unknown element";
    return std::size_t{0};
  };
  for (const auto& change : changes) {
    // Each op takes counters from start_op onward: a text insert takes one per character, because
    // its characters are numbered consecutively, and every other op takes one.
    std::uint64_t counter = change->start_op;
    for (const Op& op : change->ops) {
      std::uint64_t width = 1;
      if (op.obj == text && op.in_list && op.insert) {
        std::u32string chars = utf8_decode(std::get<std::string>(op.value));
        // For changes with format 1 only the op's first character is counted.
        if (change->format == 1) chars.resize(1);
        width = chars.size();
        OpId after = op.elem;
        for (std::size_t k = 0; k < chars.size(); ++k) {
          const OpId id{counter + k, change->actor};
          // An anchor with counter 0 is the head of the sequence; otherwise the new element goes
          // after its anchor, past any elements with greater ids, so among inserts at one place
          // the greater id comes first.
          std::size_t i = after.counter == 0 ? 0 : index_of(after) + 1;
          while (i < elems.size() && elems[i].id > id) ++i;
          elems.insert(elems.begin() + static_cast<std::ptrdiff_t>(i), Elem{id, chars[k], false});
          after = id;
        }
      } else if (op.obj == text && op.in_list) {
        // A delete covers count consecutive counters starting at elem, one character each.
        for (std::uint64_t k = 0; k < op.count; ++k)
          elems[index_of(OpId{op.elem.counter + k, op.elem.actor})].deleted = true;
      }
      counter += width;
    }
  }
  std::string out;
  for (const auto& e : elems) {
    if (!e.deleted) utf8_append(out, e.c);
  }
  return out;
}

TEST(DocumentRandom, ReplicasConvergeAndTextFollowsTheModel) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Three to five replicas: 3 + seed % 3.
    std::size_t n = 3 + seed % 3;
    std::vector<Replica> replicas;
    for (std::size_t i = 0; i < n; ++i) replicas.emplace_back(static_cast<std::uint8_t>(i + 1));
    // A shared starting point: the text object and a list.
    // The text is long enough that its element blocks split.
    auto base_text = replicas[0].doc.put_object(ROOT, "text", ObjKind::Text);
    ASSERT_TRUE(base_text);
    std::string base(1500, '.');
    ASSERT_TRUE(replicas[0].doc.splice_text(*base_text, 0, 0, base));
    ASSERT_TRUE(replicas[0].doc.put_object(ROOT, "list", ObjKind::List));
    replicas[0].doc.commit();
    // The other replicas start from replica 0's base change.
    for (std::size_t i = 1; i < n; ++i) merge(replicas[i], replicas[0], rng);
    for (auto& r : replicas) r.model = utf8_decode(base);
    const std::u32string alphabet = U"abcxyzé€😀 ";
    for (int step = 0; step < 600; ++step) {
      Replica& r = replicas[rng() % n];
      ObjId text = as_object(r.doc.get(ROOT, "text"))->id;
      ObjId list = as_object(r.doc.get(ROOT, "list"))->id;
      // Seven outcomes: 0 and 1 splice text, 2 puts a map key, 3 edits the list, 4 replaces the
      // nested map, 5 types at the caret, and 6 merges with another replica.
      switch (rng() % 7) {
        case 0:
        case 1: {
          std::size_t pos = rng() % (r.model.size() + 1);
          // Usually fewer than 3 characters are deleted, one time in eight up to 59, clamped to
          // what is left after pos.
          std::size_t del =
              std::min<std::size_t>(rng() % (rng() % 8 == 0 ? 60 : 3), r.model.size() - pos);
          std::u32string ins;
          // Usually up to three characters are inserted, one time in ten up to 299.
          for (std::size_t k = rng() % (rng() % 10 == 0 ? 300 : 4); k > 0; --k)
            ins.push_back(alphabet[rng() % alphabet.size()]);
          ASSERT_TRUE(r.doc.splice_text(text, pos, del, utf8(ins)));
          r.model.replace(pos, del, ins);
          break;
        }
        case 2:
          ASSERT_TRUE(r.doc.put(ROOT, std::string("k").append(std::to_string(rng() % 4)),
                                std::int64_t(rng() % 100)));
          break;
        case 3: {
          std::size_t len = r.doc.length(list);
          if (len > 0 && rng() % 3 == 0) {
            ASSERT_TRUE(r.doc.remove_at(list, rng() % len));
          } else {
            ASSERT_TRUE(r.doc.insert(list, rng() % (len + 1), std::uint64_t(step)));
          }
          break;
        }
        case 4: {
          // Each call puts a new map at "nested", so concurrent puts on several replicas create
          // conflicting objects.
          auto m = r.doc.put_object(ROOT, "nested", ObjKind::Map);
          ASSERT_TRUE(m);
          ASSERT_TRUE(r.doc.put(*m, "step", std::int64_t(step)));
          break;
        }
        case 5: {
          // Typing: characters one after another at a caret, each its own
          // splice, so runs grow across ops and commits.
          std::size_t pos = std::min(r.caret, r.model.size());
          for (std::size_t k = 1 + rng() % 5; k > 0; --k) {
            const char32_t c = alphabet[rng() % alphabet.size()];
            ASSERT_TRUE(r.doc.splice_text(text, pos, 0, utf8(std::u32string(1, c))));
            r.model.insert(pos, 1, c);
            ++pos;
            if (rng() % 3 == 0) r.doc.commit();
          }
          // Typing usually continues where it stopped; one time in four the caret moves to a
          // random place.
          r.caret = rng() % 4 == 0 ? rng() % (r.model.size() + 1) : pos;
          break;
        }
        default: {
          Replica& other = replicas[rng() % n];
          // Picking itself does nothing this step.
          if (&other == &r) break;
          // Both commit first so pending edits are in their changes() before the merge.
          r.doc.commit();
          other.doc.commit();
          merge(r, other, rng);
          // Concurrent edits cannot be replayed on the model, so after a merge it restarts from
          // the merged text.
          r.model = utf8_decode(*r.doc.text(text));
          break;
        }
      }
      if (rng() % 2 == 0) r.doc.commit();
      // After every step the document text must match the model.
      ASSERT_EQ(r.doc.text(text), utf8(r.model));
    }
    for (auto& r : replicas) r.doc.commit();
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        // Replica 0 first takes every other replica's changes, and each later replica takes them
        // from 0 among others, so all end holding every change.
        if (i != j) merge(replicas[i], replicas[j], rng);
      }
    }
    for (std::size_t i = 1; i < n; ++i) {
      ASSERT_EQ(to_json(replicas[i].doc), to_json(replicas[0].doc));
      ASSERT_EQ(replicas[i].doc.heads(), replicas[0].doc.heads());
    }
    ObjId text = as_object(replicas[0].doc.get(ROOT, "text"))->id;
    // The final text must equal the one the one-character-at-a-time rebuild makes from the full
    // change list.
    ASSERT_EQ(replicas[0].doc.text(text), reference_text(replicas[0].doc.changes(), text));
  }
}

// ---------------------------------------------------------------- state

// A document with a bit of everything: conflicts, nested objects, list and
// text tombstones, a long run split by later edits, and a change that waits
// for a dep.
Document rich_document(std::vector<std::shared_ptr<const Change>>* all = nullptr) {
  Document a(actor_of(1));
  Document b(actor_of(2));
  auto text = a.put_object(ROOT, "text", ObjKind::Text);
  // 5000 'a' plus é and 😀 gives 5002 characters, so the edits below split the long run.
  EXPECT_TRUE(a.splice_text(*text, 0, 0, std::string(5000, 'a') + "é😀"));
  auto list = a.put_object(ROOT, "list", ObjKind::List);
  EXPECT_TRUE(a.insert(*list, 0, std::int64_t{-1}));
  auto nested = a.insert_object(*list, 1, ObjKind::Map);
  EXPECT_TRUE(a.put(*nested, "deep", std::string("x")));
  a.commit();
  for (const auto& c : a.changes()) EXPECT_TRUE(b.apply_change(*c));
  EXPECT_TRUE(a.put(ROOT, "k", std::string("a")));
  EXPECT_TRUE(b.put(ROOT, "k", std::string("b")));
  // a replaces 300 characters at 100 while b deletes two at 4000 and removes list element 0; the
  // puts on "k" conflict.
  EXPECT_TRUE(a.splice_text(*text, 100, 300, "middle"));
  EXPECT_TRUE(b.splice_text(*text, 4000, 2, ""));
  EXPECT_TRUE(b.remove_at(*list, 0));
  a.commit();
  b.commit();
  for (const auto& c : b.changes()) EXPECT_TRUE(a.apply_change(*c));
  // A change from a third actor whose dep never arrives.
  Document c(actor_of(3));
  EXPECT_TRUE(c.put(ROOT, "lost", true));
  c.commit();
  EXPECT_TRUE(c.put(ROOT, "waiting", true));
  auto waits = c.commit();
  // c's second change depends on its first, which a never gets, so it stays queued.
  EXPECT_EQ(a.apply_change(*waits), false);
  if (all != nullptr) {
    *all = a.changes();
    // The change a lacks goes last, so callers can deliver it with all.back().
    all->push_back(c.changes().front());
  }
  return a;
}

TEST(DocumentState, EncodedStateLoadsEqualAndKeepsMerging) {
  std::vector<std::shared_ptr<const Change>> all;
  Document a = rich_document(&all);
  const std::string state = a.encode_state();
  auto loaded = Document::decode_state(state, actor_of(9));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(to_json(*loaded), to_json(a));
  EXPECT_EQ(loaded->heads(), a.heads());
  // The queued change survives the save and load.
  EXPECT_EQ(loaded->queued(), 1u);
  EXPECT_EQ(loaded->seen(), a.seen());
  EXPECT_EQ(loaded->change_count(), a.change_count());
  for (const auto& c : a.changes()) EXPECT_TRUE(loaded->has_change(c->hash));
  // Loading and encoding again must give the identical bytes.
  EXPECT_EQ(loaded->encode_state(), state) << "a loaded state encodes as it was read";
  // The missing dep arrives, and both go on editing from there alike.
  EXPECT_EQ(loaded->apply_change(*all.back()), true);
  EXPECT_EQ(a.apply_change(*all.back()), true);
  EXPECT_EQ(loaded->queued(), 0u);
  ObjId text = as_object(a.get(ROOT, "text"))->id;
  ASSERT_TRUE(loaded->splice_text(text, 50, 10, "from the loaded one"));
  auto edit = loaded->commit();
  EXPECT_EQ(a.apply_change(*edit), true);
  EXPECT_EQ(to_json(*loaded), to_json(a));
  EXPECT_EQ(loaded->heads(), a.heads());
  // The edit's ops are the newest counters, so its start lies within its own width of the maximum
  // seen; a loaded document does not restart at old counters.
  EXPECT_GT(edit->start_op, a.max_op() - 20) << "the loaded counter goes on, never reuses";
}

TEST(DocumentState, DamagedStatesAreRefusedWithoutCrashing) {
  Document a = rich_document();
  const std::string state = a.encode_state();
  // Prefixes are sampled densely at first, then about every 1/64 of the length: n goes 0, 1, …,
  // 64, 66, …
  for (std::size_t n = 0; n < state.size(); n += 1 + n / 64) {
    EXPECT_FALSE(Document::decode_state(std::string_view(state).substr(0, n), actor_of(9)));
  }
  // Positions step by one for the first 256 bytes, then more sparsely; three bits are flipped at
  // each.
  for (std::size_t i = 0; i < state.size(); i += 1 + i / 256) {
    for (int bit : {0, 3, 7}) {
      std::string bad = state;
      bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
      auto d = Document::decode_state(bad, actor_of(9));
      // A damaged state may still decode; such a document must then be usable.
      if (!d) continue;
      // Whatever loads can be read, edited and merged.
      (void)to_json(*d);
      (void)d->put(ROOT, "after", true);
      Document copy = rich_document();
      // Merging the damaged document's state into an intact one must not crash.
      copy.merge_state(*d);
      (void)to_json(copy);
    }
  }
}

// Replicas that only ever exchange their whole states end as one that
// received every change.
TEST(DocumentState, ReplicasMergingStatesConvergeWithOneThatGotEveryChange) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::size_t n = 3;
    std::vector<Document> replicas;
    for (std::size_t i = 0; i < n; ++i)
      replicas.emplace_back(actor_of(static_cast<std::uint8_t>(i + 1)));
    // The witness receives every change directly and never merges a state.
    Document witness(actor_of(50));
    std::vector<std::shared_ptr<const Change>> every;
    auto text = replicas[0].put_object(ROOT, "text", ObjKind::Text);
    ASSERT_TRUE(replicas[0].splice_text(*text, 0, 0, std::string(300, '.')));
    auto list = replicas[0].put_object(ROOT, "list", ObjKind::List);
    replicas[0].commit();
    // Replicas 1 and 2 start by merging replica 0's whole state.
    for (std::size_t i = 1; i < n; ++i) replicas[i].merge_state(replicas[0]);
    for (int step = 0; step < 300; ++step) {
      Document& r = replicas[rng() % n];
      const std::size_t len = r.length(*text);
      switch (rng() % 5) {
        case 0: {
          std::size_t pos = rng() % (len + 1);
          std::size_t del = std::min<std::size_t>(rng() % 20, len - pos);
          ASSERT_TRUE(r.splice_text(*text, pos, del, std::string(rng() % 30, 'a' + rng() % 26)));
          break;
        }
        case 1:
          ASSERT_TRUE(
              r.put(ROOT, std::string("k").append(std::to_string(rng() % 3)), std::int64_t(step)));
          break;
        case 2: {
          std::size_t l = r.length(*list);
          if (l > 0 && rng() % 3 == 0) {
            ASSERT_TRUE(r.remove_at(*list, rng() % l));
          } else {
            ASSERT_TRUE(r.insert(*list, rng() % (l + 1), std::uint64_t(step)));
          }
          break;
        }
        case 3:
          if (rng() % 2 == 0) {
            // The key may never have been put; the remove is still expected to succeed.
            ASSERT_TRUE(r.remove(ROOT, std::string("k").append(std::to_string(rng() % 3))));
          }
          break;
        default: {
          Document& other = replicas[rng() % n];
          if (&other != &r) r.merge_state(other);
          break;
        }
      }
      r.commit();
      for (auto& d : replicas) {
        // Collects the changes each replica made since the last call; these are the only input the
        // witness gets.
        for (auto& c : d.take_local_changes()) every.push_back(c);
      }
    }
    for (auto& a : replicas) {
      for (auto& b : replicas) {
        // Replica 0 merges both others first, so the later merges spread a complete state to
        // everyone.
        if (&a != &b) a.merge_state(b);
      }
    }
    // Shuffled, so the witness also depends on queuing changes that arrive before their deps.
    std::shuffle(every.begin(), every.end(), rng);
    for (const auto& c : every) ASSERT_TRUE(witness.apply_change(*c).has_value());
    ASSERT_EQ(witness.queued(), 0u);
    for (auto& r : replicas) {
      ASSERT_EQ(to_json(r), to_json(witness));
      ASSERT_EQ(r.heads(), witness.heads());
      // Beyond equal content and heads, each replica must have seen exactly the changes the
      // witness saw.
      ASSERT_EQ(r.seen(), witness.seen());
    }
  }
}

}  // namespace
}  // namespace vumo_ui::doc

// host/actions/action_test.cpp
//
// Verbs, addresses, labels and dispatch with context.
#include <gtest/gtest.h>

#include "host/actions/action_dispatch.h"
#include "host/actions/action_resource.h"

namespace vumo_actions {
namespace {

using vumo_ui::doc::Document;
using vumo_ui::doc::ROOT;

// The cases cover embedded NUL, empty ids, non-ASCII text, literal escapes and ids made of the
// search prefix's own bytes. The length constructor keeps the NUL that a C-string constructor
// would cut off.
TEST(ActionAddress, RoundTripsAnyIds) {
  const std::vector<ActionAddress> cases = {
      {"connection:0b7c1c9e-3d5b-4c1a-9f0e-2a6b8e1d4c3f", "connect"},
      {"relation/cid/public/my table", "browse"},
      {"a%2Fb", "x%y"},
      {std::string("nul\0inside", 10), std::string("\0", 1)},
      {"", ""},
      {"ünïcode/€", ":::"},
      {"\x01"
       "action"
       "\x1f",
       "/"},
  };
  for (const auto& address : cases) {
    std::string text = address.encode();
    // Every encoded text must have exactly one raw slash and no NUL, whatever the ids contain.
    EXPECT_EQ(std::count(text.begin(), text.end(), '/'), 1) << text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(ActionAddress::decode(text), address) << text;
    EXPECT_EQ(parse_search_target(search_target(address)), address);
  }
  EXPECT_EQ(search_target({"database", "query"}), std::string("\x01"
                                                              "action"
                                                              "\x1f"
                                                              "database/query"));
  // Each of these fails for a different reason: no separator, a raw slash in the verb part, a
  // truncated "%2", non-hex "zz", a raw \x01, and '%' followed by a slash.
  for (std::string_view bad :
       std::vector<std::string_view>{"no-slash", "a/b/c", "a%2/b", "a%zz/b", "a\x01/b", "a%/b"}) {
    EXPECT_FALSE(ActionAddress::decode(bad)) << bad;
  }
  // A bare address without the \x01 "action" \x1f prefix is not a search target.
  EXPECT_FALSE(parse_search_target("database/query"));
}

TEST(ActionLabels, HumanizeIdentifier) {
  // The cases cover case-change splitting, separator splitting, kept acronyms ("CSV", "HTTP"), a
  // digit ending a word ("Query2") and the empty identifier.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AddConnection", "Add connection"},
      {"RemoveQuery", "Remove query"},
      {"SaveQuery", "Save query"},
      {"export_csv", "Export csv"},
      {"ExportCSV", "Export CSV"},
      {"HTTPServerError", "HTTP server error"},
      {"db_client.action", "Db client action"},
      {"focus", "Focus"},
      {"", ""},
      {"Query2Result", "Query2 result"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(humanize_identifier(in), out) << in;
}

TEST(ActionVerbs, EncodersAndFlags) {
  Verb fixed = Verb::fixed("connect", "Connect", {"db_client.operation", R"({"Connect":{}})"});
  EXPECT_EQ(fixed.kind, "db_client.operation");
  // The fixed verb ignores its (empty) arguments and returns its stored payload.
  EXPECT_EQ(fixed.encode({})->payload, R"({"Connect":{}})");
  EXPECT_FALSE(fixed.flags.is_destructive());

  Verb rename = Verb::with_text(
      "rename", "Rename", "db_client.action", TextArgument{"Connection name", "old"},
      [](std::string_view value) {
        return EncodedAction{"db_client.action", "name=" + std::string(value)};
      },
      ActionSpec{}.destructive().effect_class(EffectClass::Reveals).execution(Execution::Follow));
  ActionArgs args;
  args.values["value"] = "new name";
  EXPECT_EQ(rename.encode(args)->payload, "name=new name");
  // With no "value" argument the encoder receives an empty text instead of failing.
  EXPECT_EQ(rename.encode({})->payload, "name=");
  EXPECT_TRUE(rename.flags.is_destructive());
  EXPECT_EQ(rename.flags.effect(), EffectClass::Reveals);
  EXPECT_EQ(rename.flags.execution_setting(), Execution::Follow);
  // A verb that only reveals is still followed here, because its execution is set to Follow.
  EXPECT_TRUE(rename.flags.followed());
  EXPECT_EQ(rename.argument->suggested, "old");

  Verb off = Verb::fixed(
      "query", "Run SQL", {"k", "p"},
      ActionSpec{}.unavailable("not_connected", "Open a saved connection before running SQL"));
  // The unavailable verb returns the message of its Unavailable flag, not its code.
  EXPECT_EQ(off.encode({}).error(), "Open a saved connection before running SQL");
  Resource r{"database", "database.workspace", "Database", {fixed, off}};
  // `Resource::verb` returns the address of the element inside `verbs`, so it can be compared with
  // `&r.verbs[1]`.
  EXPECT_EQ(r.verb("query"), &r.verbs[1]);
  EXPECT_EQ(r.verb("nope"), nullptr);

  EncodedAction a{"something.else", "{}"};
  enforce_operation_type(a, "db_client.operation");
  EXPECT_EQ(a.kind, "db_client.operation");
}

TEST(ActionVerbs, OnlyAVerbThatRevealsAndAsksNothingMoreRunsUnfollowed) {
  const struct {
    std::optional<EffectClass> effect;
    std::optional<Execution> execution;
    bool followed;
  } cases[] = {
      {EffectClass::Changes, std::nullopt, true},
      {EffectClass::Reveals, std::nullopt, false},
      {EffectClass::Reveals, Execution::Follow, true},
      {EffectClass::Changes, Execution::Follow, true},
      {std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    ActionSpec flags;
    if (c.effect) flags.effect_class(*c.effect);
    if (c.execution) flags.execution(*c.execution);
    EXPECT_EQ(flags.followed(), c.followed)
        << (c.effect ? static_cast<int>(*c.effect) : 0) << " " << c.execution.has_value();
  }
}

// A test action: payload "key=value" puts it; "fail:key" writes key then fails.
class PutAction final : public TypedAction {
 public:
  explicit PutAction(std::string payload) : payload_(std::move(payload)) {}
  // The "fail:" prefix is stripped before parsing. Without an '=', `substr(0, npos)` takes the
  // whole rest as the key and the value is empty. A failed put is returned before the deliberate
  // failure is reached.
  Result<void> apply(Document& document) override {
    bool fail = payload_.starts_with("fail:");
    std::string rest = fail ? payload_.substr(5) : payload_;
    auto eq = rest.find('=');
    if (auto r = document.put(ROOT, rest.substr(0, eq),
                              eq == std::string::npos ? "" : rest.substr(eq + 1));
        !r) {
      return r;
    }
    if (fail) return std::unexpected("refused on purpose");
    return {};
  }

 private:
  std::string payload_;
};

// The decoder rejects an empty payload, so that dispatch fails while decoding, before any apply.
ActionRegistry test_registry() {
  ActionRegistry registry;
  registry.register_decoder("test.put",
                            [](std::string_view payload) -> Result<std::unique_ptr<TypedAction>> {
                              if (payload.empty()) return std::unexpected("empty payload");
                              return std::make_unique<PutAction>(std::string(payload));
                            });
  return registry;
}

TEST(ActionDispatch, AppliesCommitsAndLogsFailures) {
  ActionRegistry registry = test_registry();
  std::vector<std::string> lines;
  ActionHost host(registry, [&](std::string_view line) { lines.emplace_back(line); });
  Document document;
  ActionContext context{"org.vumo.Database", "Database", "Add connection"};

  // One successful dispatch is expected to leave nothing pending, exactly one change and no log
  // line.
  ASSERT_TRUE(host.dispatch(document, {"test.put", "a=1"}, context));
  EXPECT_EQ(vumo_ui::doc::as_string(document.get(ROOT, "a")), "1");
  EXPECT_FALSE(document.has_pending());
  EXPECT_EQ(document.changes().size(), 1u);
  EXPECT_TRUE(lines.empty());

  // The apply step fails after its put, and the value it wrote is expected to stay and to be
  // committed.
  EXPECT_FALSE(host.dispatch(document, {"test.put", "fail:b=2"}, context));
  EXPECT_EQ(vumo_ui::doc::as_string(document.get(ROOT, "b")), "2");  // written before the failure
  EXPECT_FALSE(document.has_pending());
  EXPECT_FALSE(host.dispatch(document, {"test.put", ""}, context));
  EXPECT_FALSE(host.dispatch(document, {"unknown.kind", "x"}, context));
  // Three failures of different origins are logged: the action's own error, the decoder's
  // empty-payload error and the registry's unknown-kind error.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with("action dispatch failed")) << line;
  EXPECT_EQ(lines[0],
            "action dispatch failed: Add connection (Database, org.vumo.Database): refused on "
            "purpose");

  // The host's own dispatches name only what it knows.
  EXPECT_FALSE(host.dispatch(document, {"test.put", ""}, ActionContext{"", "", "Rename"}));
  // With an empty context the log line is only the prefix and the error.
  EXPECT_FALSE(host.dispatch(document, {"test.put", ""}, ActionContext{}));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "action dispatch failed: Rename: empty payload");
  EXPECT_EQ(lines[4], "action dispatch failed: empty payload");
}

}  // namespace
}  // namespace vumo_actions

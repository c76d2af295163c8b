// document/actions_test.cpp
//
// Payloads: one table of good and bad texts with the value or the error they
// must give, and the encoders.
#include "document/actions.h"

#include <gtest/gtest.h>

namespace db_client {
namespace {

// A fixed, well-formed id that the encoding test parses into a Uuid and then expects back, as
// text, in the encoded payloads.
const std::string ID = "0b7c1c9e-3d5b-4c1a-9f0e-2a6b8e1d4c3f";

// One row of the decode table: the input text, the action it must decode to, or, when that is
// empty, a fragment that the error message must contain.
struct ActionCase {
  std::string text;
  std::optional<DbAction> value;  // none: must fail
  std::string error;              // a part of the error text
};

// Drives decode_action over a table of accepted and rejected texts, so that adding a case needs
// only a new row.
TEST(Payloads, DecodeActionTable) {
  // Port 70000 is larger than a 16-bit port but fits in u32, so the decoder accepts it; the only
  // bounds it checks are those of u32, as the 4294967295 and 4294967296 rows show.
  const AddConnection full{"i", "n", "postgres", "h", 70000, "d", "u", "f"};
  // The accepted rows show that surrounding whitespace, any order of fields, unknown extra fields
  // and a positional array of all eight values each give the same action. The rejected rows pin
  // down the error wording for trailing text, repeated members or fields, unknown variants, wrong
  // field types, arrays of the wrong length and malformed JSON. The nesting row of 2000 brackets
  // must fail on depth rather than on memory.
  const std::vector<ActionCase> cases = {
      {R"({"RemoveQuery":{"id":"x"}})", RemoveQuery{"x"}, ""},
      {" \n{\"RemoveQuery\" : {\"id\" : \"x\"}}\t\n", RemoveQuery{"x"}, ""},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":70000,"database":"d","user":"u","file_path":"f"}})",
       full, ""},
      {R"({"AddConnection":{"file_path":"f","user":"u","database":"d","port":70000,"host":"h","engine":"postgres","name":"n","id":"i","extra":[1.5,{"x":null}]}})",
       full, ""},
      {R"({"AddConnection":["i","n","postgres","h",70000,"d","u","f"]})", full, ""},
      {R"({"RenameConnection":{"id":"i","name":"\u00e9\ud83d\ude00\n"}})",
       RenameConnection{"i", "é😀\n"}, ""},
      {R"({"SaveQuery":{"id":"","name":"","sql":""}})", SaveQuery{"", "", ""}, ""},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":4294967295,"database":"d","user":"u","file_path":"f"}})",
       AddConnection{"i", "n", "postgres", "h", 4294967295u, "d", "u", "f"}, ""},
      // trailing text, second member, duplicates
      {R"({"RemoveQuery":{"id":"x"}} x)", std::nullopt, "trailing characters"},
      {R"({"RemoveQuery":{"id":"x"}}{})", std::nullopt, "trailing characters"},
      {R"({"RemoveQuery":{"id":"x"},"RemoveConnection":{"id":"y"}})", std::nullopt,
       "exactly one member"},
      {R"({"RemoveQuery":{"id":"x","id":"y"}})", std::nullopt, "duplicate field `id`"},
      // variants
      {R"({"DropTable":{"id":"x"}})", std::nullopt,
       "unknown variant `DropTable`, expected one of `AddConnection`, `RemoveConnection`, "
       "`RenameConnection`, "
       "`SaveQuery`, `RemoveQuery`"},
      {R"("RemoveQuery")", std::nullopt, "expected struct variant"},
      {R"("Nope")", std::nullopt, "unknown variant `Nope`"},
      {R"({})", std::nullopt, "expected enum DbAction"},
      {R"([])", std::nullopt, "expected enum DbAction"},
      {"", std::nullopt, "EOF"},
      {R"({"RemoveQuery":{"id":"x"})", std::nullopt, "EOF"},
      // fields
      {R"({"RemoveQuery":{}})", std::nullopt, "missing field `id`"},
      {R"({"RemoveQuery":{"id":5}})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"RemoveQuery":{"id":null}})", std::nullopt, "expected a string"},
      {R"({"RemoveQuery":"x"})", std::nullopt, "expected struct variant DbAction::RemoveQuery"},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":-1,"database":"d","user":"u","file_path":"f"}})",
       std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":4294967296,"database":"d","user":"u","file_path":"f"}})",
       std::nullopt, "expected u32"},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":5432.0,"database":"d","user":"u","file_path":"f"}})",
       std::nullopt, "invalid type: floating point `5432.0`, expected u32"},
      {R"({"AddConnection":{"id":"i","name":"n","engine":"postgres","host":"h","port":"5432","database":"d","user":"u","file_path":"f"}})",
       std::nullopt, "expected u32"},
      // positional arrays of the wrong length
      {R"({"AddConnection":["i","n","postgres","h",5432,"d","u"]})", std::nullopt,
       "struct variant DbAction::AddConnection with 8 elements"},
      {R"({"RenameConnection":["i"]})", std::nullopt,
       "struct variant DbAction::RenameConnection with 2 elements"},
      {R"({"SaveQuery":[]})", std::nullopt, "struct variant DbAction::SaveQuery with 3 elements"},
      {R"({"RemoveQuery":[]})", std::nullopt,
       "struct variant DbAction::RemoveQuery with 1 element"},
      {R"({"RemoveConnection":[]})", std::nullopt,
       "struct variant DbAction::RemoveConnection with 1 element"},
      {R"({"RemoveConnection":["a","b"]})", std::nullopt, "invalid length 2"},
      // malformed JSON
      {R"({"RemoveQuery":{"id":"x",}})", std::nullopt, "key must be a string"},
      {"{\"RemoveQuery\":{\"id\":\"a\x01\"}}", std::nullopt, "control character"},
      {"{\"RemoveQuery\":{\"id\":\"\xff\"}}", std::nullopt, "invalid UTF-8"},
      {R"({"RemoveQuery":{"id":"\ud800"}})", std::nullopt, "surrogate"},
      {std::string(2000, '[') + std::string(2000, ']'), std::nullopt, "recursion limit"},
  };
  // Every row is checked in order, and each failure message names the input text.
  for (const auto& c : cases) {
    auto r = decode_action(c.text);
    if (c.value) {
      // ASSERT returns from the test body, so *r is never read from a failed result; it also means
      // the rows after the first failing one go unchecked in that run.
      ASSERT_TRUE(r) << c.text << " → " << r.error();
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      // For a rejected row, only the message fragment is compared, by substring search, so the
      // decoder's wording may grow around it without breaking the row.
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " → " << r.error();
    }
  }
}

// The same row shape as ActionCase, for client operations instead of document actions.
struct OperationCase {
  std::string text;
  std::optional<DbClientOperation> value;
  std::string error;
};

// Drives decode_operation through the same accept-or-fragment loop as the action table.
TEST(Payloads, DecodeOperationTable) {
  // A schema that is null and a schema that is absent both decode to an empty optional. A
  // result_generation accepts every value up to UINT64_MAX but rejects one more, and it rejects
  // exponent notation. An action variant such as AddConnection is not an operation, and a trailing
  // comment counts as trailing text.
  const std::vector<OperationCase> cases = {
      {R"({"FocusCatalog":{"connection_id":"c","schema":null}})", FocusCatalog{"c", std::nullopt},
       ""},
      {R"({"FocusCatalog":{"connection_id":"c"}})", FocusCatalog{"c", std::nullopt}, ""},
      {R"({"FocusCatalog":{"connection_id":"c","schema":"public"}})", FocusCatalog{"c", "public"},
       ""},
      {R"({"FocusCatalog":["c",null]})", FocusCatalog{"c", std::nullopt}, ""},
      {R"({"ShowResult":{"connection_id":"c","result_generation":18446744073709551615}})",
       ShowResult{"c", UINT64_MAX}, ""},
      {R"({"RunHistory":["c",7]})", RunHistory{"c", 7}, ""},
      {R"({"RunQuery":{"connection_id":"","sql":"SELECT 1"}})", RunQuery{"", "SELECT 1"}, ""},
      {R"({"Connect":{"connection_id":"c"}})", Connect{"c"}, ""},
      {R"({"BrowseTable":{"connection_id":"c","schema":"s","table":"t"}})",
       BrowseTable{"c", "s", "t"}, ""},
      {R"({"ExportCsv":{"connection_id":"c","result_generation":0}})", ExportCsv{"c", 0}, ""},
      {R"({"FocusCatalog":{"connection_id":"c","schema":5}})", std::nullopt, "expected a string"},
      {R"({"ShowResult":{"connection_id":"c","result_generation":18446744073709551616}})",
       std::nullopt, "expected u64"},
      {R"({"ShowResult":{"connection_id":"c","result_generation":1e3}})", std::nullopt,
       "floating point"},
      {R"({"ShowResult":{"connection_id":"c"}})", std::nullopt,
       "missing field `result_generation`"},
      {R"({"AddConnection":{}})", std::nullopt, "unknown variant `AddConnection`"},
      {R"({"FocusCatalog":["c"]})", std::nullopt,
       "struct variant DbClientOperation::FocusCatalog with 2 elements"},
      {R"({"ShowResult":[]})", std::nullopt,
       "struct variant DbClientOperation::ShowResult with 2 elements"},
      {R"({"RunHistory":["c"]})", std::nullopt,
       "struct variant DbClientOperation::RunHistory with 2 elements"},
      {R"({"RunQuery":["c"]})", std::nullopt,
       "struct variant DbClientOperation::RunQuery with 2 elements"},
      {R"({"Connect":[]})", std::nullopt,
       "struct variant DbClientOperation::Connect with 1 element"},
      {R"({"BrowseTable":["c","s"]})", std::nullopt,
       "struct variant DbClientOperation::BrowseTable with 3 elements"},
      {R"({"ExportCsv":["c"]})", std::nullopt,
       "struct variant DbClientOperation::ExportCsv with 2 elements"},
      {R"({"Connect":{"connection_id":"c"}} // comment)", std::nullopt, "trailing characters"},
  };
  // The same checks as in the action loop, with the same early stop on a failed ASSERT.
  for (const auto& c : cases) {
    auto r = decode_operation(c.text);
    if (c.value) {
      ASSERT_TRUE(r) << c.text << " → " << r.error();
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " → " << r.error();
    }
  }
}

// Checks the exact bytes of encoded actions and operations, that the password never reaches a
// payload, and that decoding gives back each encoded value.
TEST(Payloads, EncodingIsCompactInDeclarationOrderAndRoundTrips) {
  ConnectionConfig config;
  config.id = *Uuid::parse(ID);
  config.name = "Shop \"main\"\n";
  config.engine = EngineKind::MySQL;
  config.host = "db.example";
  config.port = 3306;
  config.database = "shop";
  config.user = "alice";
  config.password = "s3cret-password";
  DbAction action = add_connection_action(config);
  auto encoded = encode_action(action);
  EXPECT_EQ(encoded.kind, "db_client.action");
  // The fields appear in declaration order with no whitespace. The quote and newline in the name
  // are escaped, the engine is written in lower case, and file_path, which is never set here,
  // encodes as an empty string.
  EXPECT_EQ(
      encoded.payload,
      R"({"AddConnection":{"id":")" + ID +
          R"(","name":"Shop \"main\"\n","engine":"mysql","host":"db.example","port":3306,"database":"shop","user":"alice","file_path":""}})");
  EXPECT_EQ(encoded.payload.find("s3cret"), std::string::npos);
  EXPECT_EQ(decode_action(encoded.payload), action);
  EXPECT_EQ(action_label(action), "Add connection");
  EXPECT_EQ(action_label(RemoveQuery{"x"}), "Remove query");
  EXPECT_EQ(action_label(RenameConnection{"x", "y"}), "Rename connection");
  // UpdateConnection carries the same fields as AddConnection; only the variant key and the label
  // differ.
  const DbAction update = update_connection_action(config);
  EXPECT_EQ(
      encode_action(update).payload,
      R"({"UpdateConnection":{"id":")" + ID +
          R"(","name":"Shop \"main\"\n","engine":"mysql","host":"db.example","port":3306,"database":"shop","user":"alice","file_path":""}})");
  EXPECT_EQ(decode_action(encode_action(update).payload), update);
  EXPECT_EQ(action_label(update), "Update connection");

  // Operations use their own kind string, and an empty schema is written as an explicit null
  // rather than left out.
  auto op = encode_operation(FocusCatalog{"c", std::nullopt});
  EXPECT_EQ(op.kind, "db_client.operation");
  EXPECT_EQ(op.payload, R"({"FocusCatalog":{"connection_id":"c","schema":null}})");
  EXPECT_EQ(encode_operation(ExportCsv{"c", 12}).payload,
            R"({"ExportCsv":{"connection_id":"c","result_generation":12}})");
  EXPECT_EQ(encode_action(RemoveQuery{std::string("\x01\x7f", 2)}).payload,
            "{\"RemoveQuery\":{\"id\":\"\\u0001\x7f\"}}");
  // Invalid UTF-8 cannot make the text invalid.
  auto odd = encode_action(RemoveQuery{"a\xff"});
  EXPECT_EQ(decode_action(odd.payload), DbAction{RemoveQuery{"a\xEF\xBF\xBD"}});
  // A cut sequence is one replacement, as everywhere else.
  odd = encode_action(RemoveQuery{"a\xE2\x82z"});
  EXPECT_EQ(decode_action(odd.payload), DbAction{RemoveQuery{"a\uFFFDz"}});

  // This list also covers EditConnection and DuplicateConnection, which the decode table does not.
  // It adds a backslash in the SQL and UINT64_MAX as a generation, so that escaping and the full
  // u64 range survive a round trip.
  const std::vector<DbClientOperation> ops = {FocusCatalog{"c", "s"},
                                              ShowResult{"c", 1},
                                              RunHistory{"c", UINT64_MAX},
                                              RunQuery{"c", "SELECT '\\'"},
                                              Connect{""},
                                              BrowseTable{"c", "s", "t"},
                                              ExportCsv{"c", 3},
                                              EditConnection{"c"},
                                              DuplicateConnection{"c"}};
  // Each operation must decode back to itself from its own encoding.
  for (const auto& o : ops) EXPECT_EQ(decode_operation(encode_operation(o).payload), o);
}

}  // namespace
}  // namespace db_client

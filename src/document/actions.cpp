// document/actions.cpp
//
// Encoding and strict decoding of the command payloads. The decoder is a
// small JSON reader of our own rather than a general DOM parser: a DOM keeps
// only one of two members with the same name, and duplicated fields must be
// refused, as must anything after the one value.
#include "document/actions.h"

#include <array>
#include <span>
#include <vector>

#include "base/utf8.h"
#include "document/doc.h"
#include "host/actions/action_dispatch.h"
#include "host/actions/action_resource.h"

namespace db_client {

namespace {

// ---------------------------------------------------------------- JSON writing

void put_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Copy a whole valid UTF-8 sequence; a maximal invalid subpart becomes
    // one U+FFFD (base/utf8.h), so the text is always valid JSON.
    const std::size_t n = base::utf8_sequence_length(s, i);
    // A valid sequence of n bytes is copied unchanged; JSON needs no escape for it.
    if (n != 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\uFFFD";
      i += base::utf8_decode_at(s, i).second;
    }
  }
  out.push_back('"');
}

// Writes one payload shaped {"Variant":{"field":value,...}}: the constructor opens both objects,
// each field call puts a comma before all but the first key, and end() closes both, so every
// Writer needs exactly one end() after its last field. Fields appear in call order, which the
// encoders keep equal to the decoder's field tables.
class Writer {
 public:
  Writer(std::string& out, std::string_view variant) : out_(out) {
    out_ += "{";
    put_string(out_, variant);
    out_ += ":{";
  }
  Writer& str(std::string_view name, std::string_view value) {
    key(name);
    put_string(out_, value);
    return *this;
  }
  Writer& num(std::string_view name, std::uint64_t value) {
    key(name);
    out_ += std::to_string(value);
    return *this;
  }
  // Leaves the field out when it has no value.
  Writer& maybe(std::string_view name, const std::optional<std::string>& value) {
    if (value) str(name, *value);
    return *this;
  }
  Writer& maybe(std::string_view name, const std::optional<std::uint32_t>& value) {
    if (value) num(name, *value);
    return *this;
  }
  // Unlike maybe(), writes an absent value as null instead of leaving the key out; in object form
  // the decoder treats null and a missing OptString alike.
  Writer& opt(std::string_view name, const std::optional<std::string>& value) {
    if (value) return str(name, *value);
    key(name);
    out_ += "null";
    return *this;
  }
  void end() { out_ += "}}"; }

 private:
  void key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    put_string(out_, name);
    out_.push_back(':');
  }
  std::string& out_;
  bool first_ = true;
};

// ---------------------------------------------------------------- JSON reading

struct JValue {
  // A parsed JSON value; only the members that fit its type are filled. Numbers keep their text so
  // range checks happen later on the digits, and members keep duplicates so read_fields can refuse
  // a repeated field.
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // string contents, or the number as written
  std::vector<JValue> items;
  std::vector<std::pair<std::string, JValue>> members;  // in order, duplicates kept
  // Defined out of line, where JValue is complete: clang before 16 otherwise
  // trips over the recursive pair<std::string, JValue> (the fuzz build).
  JValue();
};
JValue::JValue() = default;

// value() fails once depth passes 128, the top value being depth 0, so at most 129 values can nest
// before "recursion limit exceeded".
constexpr int MAX_DEPTH = 128;

// Reads one JSON document from in_, advancing at_; each parse function returns false after err()
// has recorded a message whose position is where at_ stood when the failure was found.
class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  // Exactly one value with optional whitespace around it; anything after it, even a second value,
  // fails with "trailing characters" and a position.
  Result<JValue> document() {
    skip_ws();
    JValue v;
    if (!value(v, 0)) return fail(error_);
    skip_ws();
    if (at_ != in_.size()) return fail("trailing characters " + where());
    return v;
  }

 private:
  std::string where() const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at_ && i < in_.size(); ++i) {
      if (in_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return "at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  // Keeps only the first message, as nested calls return false up through their callers, and
  // returns false so a failing step can end with return err(...).
  bool err(std::string text) {
    if (error_.empty()) error_ = std::move(text) + " " + where();
    return false;
  }
  void skip_ws() {
    while (at_ < in_.size() &&
           (in_[at_] == ' ' || in_[at_] == '\t' || in_[at_] == '\n' || in_[at_] == '\r'))
      ++at_;
  }
  // Compares the whole word at at_; value() has set the type already, which does not matter
  // because any failure ends the parse.
  bool literal(std::string_view word) {
    if (in_.substr(at_, word.size()) != word) return err("expected value");
    at_ += word.size();
    return true;
  }
  bool value(JValue& v, int depth) {
    if (depth > MAX_DEPTH) return err("recursion limit exceeded");
    if (at_ >= in_.size()) return err("EOF while parsing a value");
    char c = in_[at_];
    // The first byte alone decides the kind; callers skip whitespace before calling, and a value
    // starting with '+' or '.' is refused.
    switch (c) {
      case 'n':
        v.type = JValue::Type::Null;
        return literal("null");
      case 't':
        v.type = JValue::Type::Bool;
        v.boolean = true;
        return literal("true");
      case 'f':
        v.type = JValue::Type::Bool;
        return literal("false");
      case '"':
        v.type = JValue::Type::String;
        return string(v.text);
      case '[':
        return array(v, depth);
      case '{':
        return object(v, depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        return err("expected value");
    }
  }
  bool digits() {
    std::size_t start = at_;
    while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
    return at_ > start;
  }
  // JSON number grammar: an optional '-', then a single 0 or a run of digits, then an optional
  // fraction and exponent that each need a digit. A leading zero ends the integer part, so "01"
  // reads as 0 and the caller then refuses the 1; "-12.5e+3" is kept whole as text.
  bool number(JValue& v) {
    std::size_t start = at_;
    if (in_[at_] == '-') ++at_;
    if (at_ < in_.size() && in_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return err("invalid number");
    }
    if (at_ < in_.size() && in_[at_] == '.') {
      ++at_;
      if (!digits()) return err("invalid number");
    }
    if (at_ < in_.size() && (in_[at_] == 'e' || in_[at_] == 'E')) {
      ++at_;
      if (at_ < in_.size() && (in_[at_] == '+' || in_[at_] == '-')) ++at_;
      if (!digits()) return err("invalid number");
    }
    v.type = JValue::Type::Number;
    v.text = std::string(in_.substr(start, at_ - start));
    return true;
  }
  // Reads exactly four hex digits of either case, "00e9" giving 0xE9; fewer than four bytes left
  // is an EOF error.
  bool hex4(std::uint32_t& out) {
    if (in_.size() - at_ < 4) return err("EOF while parsing a string");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char h = in_[at_++];
      int d = h >= '0' && h <= '9'   ? h - '0'
              : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                     : -1;
      if (d < 0) return err("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }
  // Decodes the string opened at at_ onto out, which callers pass empty, and stops after the
  // closing quote. Escapes are decoded, and a raw non-ASCII byte must start a complete sequence
  // that base::utf8_sequence_length accepts, else the whole parse fails.
  bool string(std::string& out) {
    ++at_;  // opening quote
    for (;;) {
      if (at_ >= in_.size()) return err("EOF while parsing a string");
      auto c = static_cast<unsigned char>(in_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      // Only raw bytes below 0x20 are refused; 0x7f passes, as put_string leaves it unescaped.
      if (c < 0x20) return err("control character in a string");
      if (c == '\\') {
        if (++at_ >= in_.size()) return err("EOF while parsing a string");
        char e = in_[at_++];
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            std::uint32_t cp = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              std::uint32_t low = 0;
              if (in_.substr(at_, 2) != "\\u") return err("lone leading surrogate in hex escape");
              at_ += 2;
              if (!hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return err("invalid surrogate pair in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return err("lone trailing surrogate in hex escape");
            }
            vumo_ui::doc::utf8_append(out, static_cast<char32_t>(cp));
            break;
          }
          default:
            return err("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++at_;
        continue;
      }
      const std::size_t n = base::utf8_sequence_length(in_, at_);
      if (n == 0) return err("invalid UTF-8 in a string");
      out.append(in_.substr(at_, n));
      at_ += n;
    }
  }
  // Items are appended before they are parsed, so a failure leaves a partial array that is dropped
  // with the failed document. A trailing comma such as [1,] fails in value() with "expected
  // value".
  bool array(JValue& v, int depth) {
    v.type = JValue::Type::Array;
    ++at_;
    skip_ws();
    if (at_ < in_.size() && in_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_ws();
      v.items.emplace_back();
      // depth + 1 per element or member value makes the limit count nesting, not the number of
      // items.
      if (!value(v.items.back(), depth + 1)) return false;
      skip_ws();
      if (at_ >= in_.size()) return err("EOF while parsing a list");
      if (in_[at_] == ',') {
        ++at_;
        continue;
      }
      if (in_[at_] == ']') {
        ++at_;
        return true;
      }
      return err("expected `,` or `]`");
    }
  }
  // Same loop as array() with a string key and ':' before each value; {"a":1,} fails with "key
  // must be a string". Members are appended, never merged.
  bool object(JValue& v, int depth) {
    v.type = JValue::Type::Object;
    ++at_;
    skip_ws();
    if (at_ < in_.size() && in_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (at_ >= in_.size() || in_[at_] != '"') return err("key must be a string");
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (at_ >= in_.size() || in_[at_] != ':') return err("expected `:`");
      ++at_;
      skip_ws();
      v.members.emplace_back(std::move(key), JValue{});
      if (!value(v.members.back().second, depth + 1)) return false;
      skip_ws();
      if (at_ >= in_.size()) return err("EOF while parsing an object");
      if (in_[at_] == ',') {
        ++at_;
        continue;
      }
      if (in_[at_] == '}') {
        ++at_;
        return true;
      }
      return err("expected `,` or `}`");
    }
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string error_;
};

// Meant for Number text only: no '.', 'e' or 'E' means the JSON was an integer, "-0" included.
bool is_integer_text(const std::string& t) {
  return t.find_first_of(".eE") == std::string::npos;
}

// Names a value in error messages such as "invalid type: string \"x\", expected a string"; string
// contents go in as they are, without escaping.
std::string describe(const JValue& v) {
  switch (v.type) {
    case JValue::Type::Null:
      return "null";
    case JValue::Type::Bool:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case JValue::Type::Number:
      return (is_integer_text(v.text) ? "integer `" : "floating point `") + v.text + "`";
    case JValue::Type::String:
      return "string \"" + v.text + "\"";
    case JValue::Type::Array:
      return "sequence";
    case JValue::Type::Object:
      return "map";
  }
  return "value";
}

Result<std::string> read_string(const JValue& v) {
  if (v.type != JValue::Type::String)
    return fail("invalid type: " + describe(v) + ", expected a string");
  return v.text;
}

// A null pointer, which read_fields leaves for a field not given, and a JSON null both give an
// empty optional; any other non-string is a type error.
Result<std::optional<std::string>> read_optional_string(const JValue* v) {
  if (v == nullptr || v->type == JValue::Type::Null) return std::optional<std::string>();
  auto s = read_string(*v);
  if (!s) return fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Accepts only unsigned integer text, testing overflow before each step: n > (max - d) / 10 means
// n * 10 + d would pass max. For u32 and "4294967296", the last digit has n = 429496729 against
// (4294967295 - 6) / 10 = 429496728, so it fails; "4294967295" passes with bound 429496729. A
// leading '-', "-0" too, is an invalid value.
Result<std::uint64_t> read_unsigned(const JValue& v, std::uint64_t max,
                                    std::string_view type_name) {
  std::string expected = ", expected " + std::string(type_name);
  if (v.type != JValue::Type::Number || !is_integer_text(v.text)) {
    return fail("invalid type: " + describe(v) + expected);
  }
  if (v.text[0] == '-') return fail("invalid value: integer `" + v.text + "`" + expected);
  std::uint64_t n = 0;
  for (char c : v.text) {
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (max - d) / 10) return fail("invalid value: integer `" + v.text + "`" + expected);
    n = n * 10 + d;
  }
  return n;
}

// Trailing: an optional string that a positional array may also leave out
// (fields added after the first encoders).
enum class Field { String, U32, U64, OptString, Trailing, TrailingU32 };
// One field of a variant body: its JSON name and how read_fields checks it. A table's order is the
// position in the array form and the index into read_fields' result.
struct FieldSpec {
  std::string_view name;
  Field kind;
};

// The field values of a variant body, in declaration order (null for an
// absent optional field).
Result<std::vector<const JValue*>> read_fields(const JValue& body, std::string_view type_name,
                                               std::string_view variant,
                                               std::span<const FieldSpec> fields) {
  std::string shape = "struct variant " + std::string(type_name) + "::" + std::string(variant);
  // Trailing fields at the end of a table are optional; the rest count as required.
  // ADD_CONNECTION_FIELDS has 14 entries, the last six trailing, so required is 8 and an array
  // body may hold 8 to 14 elements; 7 gives "invalid length 7, expected struct variant
  // DbAction::AddConnection with 8 elements".
  std::size_t required = fields.size();
  while (required > 0 && (fields[required - 1].kind == Field::Trailing ||
                          fields[required - 1].kind == Field::TrailingU32)) {
    --required;
  }
  std::string with =
      shape + " with " + std::to_string(required) + (required == 1 ? " element" : " elements");
  std::vector<const JValue*> out(fields.size(), nullptr);
  // Array form: elements fill the fields by position. An OptString here still counts toward the
  // required length, so it must be present, possibly as null.
  if (body.type == JValue::Type::Array) {
    if (body.items.size() < required || body.items.size() > fields.size()) {
      return fail("invalid length " + std::to_string(body.items.size()) + ", expected " + with);
    }
    for (std::size_t i = 0; i < body.items.size(); ++i) out[i] = &body.items[i];
  } else if (body.type == JValue::Type::Object) {
    // Object form: members are matched by name in input order; a member naming no field is passed
    // over, a second member with a field's name is refused, and afterwards only OptString and
    // trailing fields may be absent.
    for (const auto& [name, value] : body.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != name) continue;
        if (out[i] != nullptr) return fail("duplicate field `" + name + "`");
        out[i] = &value;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (out[i] == nullptr && fields[i].kind != Field::OptString &&
          fields[i].kind != Field::Trailing && fields[i].kind != Field::TrailingU32) {
        return fail("missing field `" + std::string(fields[i].name) + "`");
      }
    }
  } else {
    return fail("invalid type: " + describe(body) + ", expected " + shape);
  }
  // Types, in order, so the first wrong field is the one reported.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const JValue* v = out[i];
    Status ok;
    // By here a null entry can belong only to an OptString or trailing field, so String, U32 and
    // U64 always see a value; TrailingU32 accepts absence and null.
    switch (fields[i].kind) {
      case Field::String:
        if (auto r = read_string(*v); !r) ok = fail(r.error());
        break;
      case Field::U32:
        if (auto r = read_unsigned(*v, UINT32_MAX, "u32"); !r) ok = fail(r.error());
        break;
      case Field::U64:
        if (auto r = read_unsigned(*v, UINT64_MAX, "u64"); !r) ok = fail(r.error());
        break;
      case Field::OptString:
      case Field::Trailing:
        if (auto r = read_optional_string(v); !r) ok = fail(r.error());
        break;
      case Field::TrailingU32:
        if (v != nullptr && v->type != JValue::Type::Null) {
          if (auto r = read_unsigned(*v, UINT32_MAX, "u32"); !r) ok = fail(r.error());
        }
        break;
    }
    if (!ok) return fail(ok.error());
  }
  return out;
}

// Typed access after read_fields checked every type.
std::string str(const JValue* v) {
  // These rely on read_fields having checked each field's type and range; num must get the same
  // max as that check, since it dereferences the parse result without testing it.
  return v->text;
}
std::uint64_t num(const JValue* v, std::uint64_t max) {
  return *read_unsigned(*v, max, "");
}
std::optional<std::string> opt(const JValue* v) {
  return *read_optional_string(v);
}
// Absent and null give no port; otherwise the u32 that read_fields checked.
std::optional<std::uint32_t> opt_u32(const JValue* v) {
  if (v == nullptr || v->type == JValue::Type::Null) return std::nullopt;
  return static_cast<std::uint32_t>(num(v, UINT32_MAX));
}

// The single variant member of a payload.
Result<std::pair<std::size_t, const JValue*>> read_variant(
    const JValue& root, std::string_view type_name, std::span<const std::string_view> names) {
  // The tail of the unknown-variant message, e.g. "expected one of `AddConnection`,
  // `RemoveConnection`, …" in table order.
  std::string expected = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i)
    expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
  auto index_of = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  };
  // A bare string naming a known variant is refused as a unit variant, as every variant here
  // carries a body.
  if (root.type == JValue::Type::String) {
    if (index_of(root.text)) return fail("invalid type: unit variant, expected struct variant");
    return fail("unknown variant `" + root.text + "`, " + expected);
  }
  if (root.type != JValue::Type::Object) {
    return fail("invalid type: " + describe(root) + ", expected enum " + std::string(type_name));
  }
  if (root.members.empty())
    return fail("invalid length 0, expected enum " + std::string(type_name));
  // The first member's name is checked before the member count, so {"Bogus":{},"Connect":{}}
  // reports the unknown variant, not the length. The returned body points into root, which must
  // outlive it.
  auto index = index_of(root.members[0].first);
  if (!index) return fail("unknown variant `" + root.members[0].first + "`, " + expected);
  if (root.members.size() > 1) {
    return fail("invalid length " + std::to_string(root.members.size()) + ", expected enum " +
                std::string(type_name) + " as an object with exactly one member");
  }
  return std::pair{*index, &root.members[0].second};
}

// A name's position is the variant index: decode_action switches on it and action_label indexes
// with action.index(), so the order must stay that of DbAction's alternatives, with
// UpdateConnection at 5.
constexpr std::array<std::string_view, 10> ACTION_NAMES = {
    "AddConnection",   "RemoveConnection",      "RenameConnection", "SaveQuery",
    "RemoveQuery",     "UpdateConnection",      "AddEditorTab",     "CloseEditorTab",
    "RenameEditorTab", "SetEditorTabConnection"};
// Same rule for DbClientOperation: decode_operation switches on the index, and operation_json
// takes the names of shared shapes from operation.index().
constexpr std::array<std::string_view, 14> OPERATION_NAMES = {
    "FocusCatalog", "ShowResult",     "RunHistory",          "RunQuery",      "Connect",
    "BrowseTable",  "ExportCsv",      "ExportResult",        "CopyResult",    "FetchMore",
    "FetchAll",     "EditConnection", "DuplicateConnection", "ForgetPassword"};

// Shared by AddConnection and UpdateConnection; the order matches the Writer calls and the members
// the decoders build from v[0] to v[13].
constexpr std::array<FieldSpec, 14> ADD_CONNECTION_FIELDS = {{{"id", Field::String},
                                                              {"name", Field::String},
                                                              {"engine", Field::String},
                                                              {"host", Field::String},
                                                              {"port", Field::U32},
                                                              {"database", Field::String},
                                                              {"user", Field::String},
                                                              {"file_path", Field::String},
                                                              {"tls_mode", Field::Trailing},
                                                              {"tls_ca_file", Field::Trailing},
                                                              {"ssh_host", Field::Trailing},
                                                              {"ssh_port", Field::TrailingU32},
                                                              {"ssh_user", Field::Trailing},
                                                              {"ssh_key_file", Field::Trailing}}};
// ID_FIELD serves RemoveConnection, RemoveQuery and CloseEditorTab; RENAME_FIELDS serves
// RenameConnection, AddEditorTab and RenameEditorTab.
constexpr std::array<FieldSpec, 1> ID_FIELD = {{{"id", Field::String}}};
constexpr std::array<FieldSpec, 2> RENAME_FIELDS = {
    {{"id", Field::String}, {"name", Field::String}}};
constexpr std::array<FieldSpec, 2> TAB_CONNECTION_FIELDS = {
    {{"id", Field::String}, {"connection_id", Field::String}}};
constexpr std::array<FieldSpec, 3> SAVE_QUERY_FIELDS = {
    {{"id", Field::String}, {"name", Field::String}, {"sql", Field::String}}};
constexpr std::array<FieldSpec, 2> FOCUS_FIELDS = {
    {{"connection_id", Field::String}, {"schema", Field::OptString}}};
// SHOW_FIELDS serves ShowResult, ExportCsv, FetchMore and FetchAll; FORMAT_FIELDS adds format for
// ExportResult and CopyResult.
constexpr std::array<FieldSpec, 2> SHOW_FIELDS = {
    {{"connection_id", Field::String}, {"result_generation", Field::U64}}};
constexpr std::array<FieldSpec, 3> FORMAT_FIELDS = {{{"connection_id", Field::String},
                                                     {"result_generation", Field::U64},
                                                     {"format", Field::String}}};
// RunHistory names its counter generation, not result_generation.
constexpr std::array<FieldSpec, 2> HISTORY_FIELDS = {
    {{"connection_id", Field::String}, {"generation", Field::U64}}};
constexpr std::array<FieldSpec, 2> RUN_FIELDS = {
    {{"connection_id", Field::String}, {"sql", Field::String}}};
// Serves Connect, EditConnection, DuplicateConnection and ForgetPassword.
constexpr std::array<FieldSpec, 1> CONNECT_FIELDS = {{{"connection_id", Field::String}}};
constexpr std::array<FieldSpec, 3> BROWSE_FIELDS = {
    {{"connection_id", Field::String}, {"schema", Field::String}, {"table", Field::String}}};

}  // namespace

// ---------------------------------------------------------------- public

std::string action_json(const DbAction& action) {
  // Writes the variant as its one-member object. The last branch takes every alternative not
  // matched above and writes the RemoveQuery shape, so a new alternative needs its own branch
  // before it.
  std::string out;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AddConnection>) {
          Writer(out, "AddConnection")
              .str("id", a.id)
              .str("name", a.name)
              .str("engine", a.engine)
              .str("host", a.host)
              .num("port", a.port)
              .str("database", a.database)
              .str("user", a.user)
              .str("file_path", a.file_path)
              .maybe("tls_mode", a.tls_mode)
              .maybe("tls_ca_file", a.tls_ca_file)
              .maybe("ssh_host", a.ssh_host)
              .maybe("ssh_port", a.ssh_port)
              .maybe("ssh_user", a.ssh_user)
              .maybe("ssh_key_file", a.ssh_key_file)
              .end();
        } else if constexpr (std::is_same_v<T, RemoveConnection>) {
          Writer(out, "RemoveConnection").str("id", a.id).end();
        } else if constexpr (std::is_same_v<T, RenameConnection>) {
          Writer(out, "RenameConnection").str("id", a.id).str("name", a.name).end();
        } else if constexpr (std::is_same_v<T, SaveQuery>) {
          Writer(out, "SaveQuery").str("id", a.id).str("name", a.name).str("sql", a.sql).end();
        } else if constexpr (std::is_same_v<T, AddEditorTab>) {
          Writer(out, "AddEditorTab").str("id", a.id).str("name", a.name).end();
        } else if constexpr (std::is_same_v<T, CloseEditorTab>) {
          Writer(out, "CloseEditorTab").str("id", a.id).end();
        } else if constexpr (std::is_same_v<T, RenameEditorTab>) {
          Writer(out, "RenameEditorTab").str("id", a.id).str("name", a.name).end();
        } else if constexpr (std::is_same_v<T, SetEditorTabConnection>) {
          Writer(out, "SetEditorTabConnection")
              .str("id", a.id)
              .str("connection_id", a.connection_id)
              .end();
        } else if constexpr (std::is_same_v<T, UpdateConnection>) {
          Writer(out, "UpdateConnection")
              .str("id", a.id)
              .str("name", a.name)
              .str("engine", a.engine)
              .str("host", a.host)
              .num("port", a.port)
              .str("database", a.database)
              .str("user", a.user)
              .str("file_path", a.file_path)
              .maybe("tls_mode", a.tls_mode)
              .maybe("tls_ca_file", a.tls_ca_file)
              .maybe("ssh_host", a.ssh_host)
              .maybe("ssh_port", a.ssh_port)
              .maybe("ssh_user", a.ssh_user)
              .maybe("ssh_key_file", a.ssh_key_file)
              .end();
        } else {
          Writer(out, "RemoveQuery").str("id", a.id).end();
        }
      },
      action);
  return out;
}

// Written like action_json, except that FocusCatalog writes a missing schema as null and the last
// branch is checked at compile time.
std::string operation_json(const DbClientOperation& operation) {
  std::string out;
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, FocusCatalog>) {
          Writer(out, "FocusCatalog")
              .str("connection_id", o.connection_id)
              .opt("schema", o.schema)
              .end();
        } else if constexpr (std::is_same_v<T, ShowResult>) {
          Writer(out, "ShowResult")
              .str("connection_id", o.connection_id)
              .num("result_generation", o.result_generation)
              .end();
        } else if constexpr (std::is_same_v<T, RunHistory>) {
          Writer(out, "RunHistory")
              .str("connection_id", o.connection_id)
              .num("generation", o.generation)
              .end();
        } else if constexpr (std::is_same_v<T, RunQuery>) {
          Writer(out, "RunQuery").str("connection_id", o.connection_id).str("sql", o.sql).end();
        } else if constexpr (std::is_same_v<T, Connect>) {
          Writer(out, "Connect").str("connection_id", o.connection_id).end();
        } else if constexpr (std::is_same_v<T, BrowseTable>) {
          Writer(out, "BrowseTable")
              .str("connection_id", o.connection_id)
              .str("schema", o.schema)
              .str("table", o.table)
              .end();
        } else if constexpr (std::is_same_v<T, ExportCsv> || std::is_same_v<T, FetchMore> ||
                             std::is_same_v<T, FetchAll>) {
          // Alternatives of one shape share a branch and take their variant name from the table by
          // operation.index().
          Writer(out, OPERATION_NAMES[operation.index()])
              .str("connection_id", o.connection_id)
              .num("result_generation", o.result_generation)
              .end();
        } else if constexpr (std::is_same_v<T, ExportResult> || std::is_same_v<T, CopyResult>) {
          Writer(out, OPERATION_NAMES[operation.index()])
              .str("connection_id", o.connection_id)
              .num("result_generation", o.result_generation)
              .str("format", o.format)
              .end();
        } else if constexpr (std::is_same_v<T, EditConnection>) {
          Writer(out, "EditConnection").str("connection_id", o.connection_id).end();
        } else if constexpr (std::is_same_v<T, DuplicateConnection>) {
          Writer(out, "DuplicateConnection").str("connection_id", o.connection_id).end();
        } else {
          // Every remaining alternative must be ForgetPassword, so adding one without a branch
          // fails to compile.
          static_assert(std::is_same_v<T, ForgetPassword>);
          Writer(out, "ForgetPassword").str("connection_id", o.connection_id).end();
        }
      },
      operation);
  return out;
}

// Pairs the JSON with the kind under which register_db_actions installs the decoder.
vumo_actions::EncodedAction encode_action(const DbAction& action) {
  return {std::string(ACTION_KIND), action_json(action)};
}

vumo_actions::EncodedAction encode_operation(const DbClientOperation& operation) {
  return {std::string(OPERATION_KIND), operation_json(operation)};
}

// Parses, finds the single variant member, checks its body against the variant's table, and only
// then builds the alternative from the checked values; index 5, UpdateConnection, falls to
// default.
Result<DbAction> decode_action(std::string_view payload) {
  auto root = Parser(payload).document();
  if (!root) return fail(root.error());
  auto variant = read_variant(*root, "DbAction", ACTION_NAMES);
  if (!variant) return fail(variant.error());
  const auto [index, body] = *variant;
  switch (index) {
    case 0: {
      auto f = read_fields(*body, "DbAction", "AddConnection", ADD_CONNECTION_FIELDS);
      if (!f) return fail(f.error());
      const auto& v = *f;
      return AddConnection{str(v[0]),
                           str(v[1]),
                           str(v[2]),
                           str(v[3]),
                           static_cast<std::uint32_t>(num(v[4], UINT32_MAX)),
                           str(v[5]),
                           str(v[6]),
                           str(v[7]),
                           opt(v[8]),
                           opt(v[9]),
                           opt(v[10]),
                           opt_u32(v[11]),
                           opt(v[12]),
                           opt(v[13])};
    }
    case 1: {
      auto f = read_fields(*body, "DbAction", "RemoveConnection", ID_FIELD);
      if (!f) return fail(f.error());
      return RemoveConnection{str((*f)[0])};
    }
    case 2: {
      auto f = read_fields(*body, "DbAction", "RenameConnection", RENAME_FIELDS);
      if (!f) return fail(f.error());
      return RenameConnection{str((*f)[0]), str((*f)[1])};
    }
    case 3: {
      auto f = read_fields(*body, "DbAction", "SaveQuery", SAVE_QUERY_FIELDS);
      if (!f) return fail(f.error());
      return SaveQuery{str((*f)[0]), str((*f)[1]), str((*f)[2])};
    }
    case 4: {
      auto f = read_fields(*body, "DbAction", "RemoveQuery", ID_FIELD);
      if (!f) return fail(f.error());
      return RemoveQuery{str((*f)[0])};
    }
    case 6: {
      auto f = read_fields(*body, "DbAction", "AddEditorTab", RENAME_FIELDS);
      if (!f) return fail(f.error());
      return AddEditorTab{str((*f)[0]), str((*f)[1])};
    }
    case 7: {
      auto f = read_fields(*body, "DbAction", "CloseEditorTab", ID_FIELD);
      if (!f) return fail(f.error());
      return CloseEditorTab{str((*f)[0])};
    }
    case 8: {
      auto f = read_fields(*body, "DbAction", "RenameEditorTab", RENAME_FIELDS);
      if (!f) return fail(f.error());
      return RenameEditorTab{str((*f)[0]), str((*f)[1])};
    }
    case 9: {
      auto f = read_fields(*body, "DbAction", "SetEditorTabConnection", TAB_CONNECTION_FIELDS);
      if (!f) return fail(f.error());
      return SetEditorTabConnection{str((*f)[0]), str((*f)[1])};
    }
    default: {
      auto f = read_fields(*body, "DbAction", "UpdateConnection", ADD_CONNECTION_FIELDS);
      if (!f) return fail(f.error());
      const auto& v = *f;
      return UpdateConnection{str(v[0]),
                              str(v[1]),
                              str(v[2]),
                              str(v[3]),
                              static_cast<std::uint32_t>(num(v[4], UINT32_MAX)),
                              str(v[5]),
                              str(v[6]),
                              str(v[7]),
                              opt(v[8]),
                              opt(v[9]),
                              opt(v[10]),
                              opt_u32(v[11]),
                              opt(v[12]),
                              opt(v[13])};
    }
  }
}

// Same sequence as decode_action for the 14 operations.
Result<DbClientOperation> decode_operation(std::string_view payload) {
  auto root = Parser(payload).document();
  if (!root) return fail(root.error());
  auto variant = read_variant(*root, "DbClientOperation", OPERATION_NAMES);
  if (!variant) return fail(variant.error());
  const auto [index, found] = *variant;
  const JValue* body = found;  // a plain variable: clang before 16 cannot capture a binding
  const std::string_view name = OPERATION_NAMES[index];
  // Reports shape errors under the operation's own name, e.g. "struct variant
  // DbClientOperation::FetchMore", even where tables are shared.
  auto fields = [&](std::span<const FieldSpec> layout) {
    return read_fields(*body, "DbClientOperation", name, layout);
  };
  switch (index) {
    case 0: {
      auto f = fields(FOCUS_FIELDS);
      if (!f) return fail(f.error());
      return FocusCatalog{str((*f)[0]), opt((*f)[1])};
    }
    case 1: {
      auto f = fields(SHOW_FIELDS);
      if (!f) return fail(f.error());
      return ShowResult{str((*f)[0]), num((*f)[1], UINT64_MAX)};
    }
    case 2: {
      auto f = fields(HISTORY_FIELDS);
      if (!f) return fail(f.error());
      return RunHistory{str((*f)[0]), num((*f)[1], UINT64_MAX)};
    }
    case 3: {
      auto f = fields(RUN_FIELDS);
      if (!f) return fail(f.error());
      return RunQuery{str((*f)[0]), str((*f)[1])};
    }
    case 4: {
      auto f = fields(CONNECT_FIELDS);
      if (!f) return fail(f.error());
      return Connect{str((*f)[0])};
    }
    case 5: {
      auto f = fields(BROWSE_FIELDS);
      if (!f) return fail(f.error());
      return BrowseTable{str((*f)[0]), str((*f)[1]), str((*f)[2])};
    }
    case 6: {
      auto f = fields(SHOW_FIELDS);
      if (!f) return fail(f.error());
      return ExportCsv{str((*f)[0]), num((*f)[1], UINT64_MAX)};
    }
    case 7: {
      auto f = fields(FORMAT_FIELDS);
      if (!f) return fail(f.error());
      return ExportResult{str((*f)[0]), num((*f)[1], UINT64_MAX), str((*f)[2])};
    }
    case 8: {
      auto f = fields(FORMAT_FIELDS);
      if (!f) return fail(f.error());
      return CopyResult{str((*f)[0]), num((*f)[1], UINT64_MAX), str((*f)[2])};
    }
    case 9: {
      auto f = fields(SHOW_FIELDS);
      if (!f) return fail(f.error());
      return FetchMore{str((*f)[0]), num((*f)[1], UINT64_MAX)};
    }
    case 10: {
      auto f = fields(SHOW_FIELDS);
      if (!f) return fail(f.error());
      return FetchAll{str((*f)[0]), num((*f)[1], UINT64_MAX)};
    }
    case 11: {
      auto f = fields(CONNECT_FIELDS);
      if (!f) return fail(f.error());
      return EditConnection{str((*f)[0])};
    }
    case 12: {
      auto f = fields(CONNECT_FIELDS);
      if (!f) return fail(f.error());
      return DuplicateConnection{str((*f)[0])};
    }
    default: {
      auto f = fields(CONNECT_FIELDS);
      if (!f) return fail(f.error());
      return ForgetPassword{str((*f)[0])};
    }
  }
}

namespace {

// The settings beyond the first eight fields, left out at their defaults.
std::optional<std::string> tls_mode_field(const ConnectionConfig& config) {
  // Prefer is left out like the other defaults; for the SSH port both 0 and 22 are left out, so a
  // payload cannot tell them apart.
  if (config.tls_mode == TlsMode::Prefer) return std::nullopt;
  return std::string(tls_mode_key(config.tls_mode));
}
std::optional<std::string> text_field(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value;
}
std::optional<std::uint32_t> ssh_port_field(const ConnectionConfig& config) {
  if (config.ssh_port == 0 || config.ssh_port == 22) return std::nullopt;
  return config.ssh_port;
}

}  // namespace

// The first eight fields are always written; engine goes as engine_key's text and id as its string
// form.
DbAction add_connection_action(const ConnectionConfig& config) {
  return AddConnection{config.id.to_string(),
                       config.name,
                       std::string(engine_key(config.engine)),
                       config.host,
                       config.port,
                       config.database,
                       config.user,
                       config.file_path,
                       tls_mode_field(config),
                       text_field(config.tls_ca_file),
                       text_field(config.ssh_host),
                       ssh_port_field(config),
                       text_field(config.ssh_user),
                       text_field(config.ssh_key_file)};
}

// Same mapping as add_connection_action, as UpdateConnection carries the same fields.
DbAction update_connection_action(const ConnectionConfig& config) {
  return UpdateConnection{config.id.to_string(),
                          config.name,
                          std::string(engine_key(config.engine)),
                          config.host,
                          config.port,
                          config.database,
                          config.user,
                          config.file_path,
                          tls_mode_field(config),
                          text_field(config.tls_ca_file),
                          text_field(config.ssh_host),
                          ssh_port_field(config),
                          text_field(config.ssh_user),
                          text_field(config.ssh_key_file)};
}

// Relies on ACTION_NAMES following DbAction's order.
std::string action_label(const DbAction& action) {
  // The payload is an object with one member named after the variant.
  return vumo_actions::humanize_identifier(ACTION_NAMES[action.index()]);
}

namespace {

// Holds a decoded action until the registry applies it; apply() forwards to apply_action and turns
// its error into the registry's unexpected value.
class TypedDbAction final : public vumo_actions::TypedAction {
 public:
  explicit TypedDbAction(DbAction action) : action_(std::move(action)) {}
  vumo_actions::Result<void> apply(vumo_ui::doc::Document& document) override {
    auto r = apply_action(document, action_);
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  DbAction action_;
};

}  // namespace

// Only DbAction payloads are registered here; each goes through decode_action, so a malformed or
// duplicated field is refused before anything is applied.
void register_db_actions(vumo_actions::ActionRegistry& registry) {
  registry.register_decoder(
      std::string(ACTION_KIND),
      [](std::string_view payload)
          -> vumo_actions::Result<std::unique_ptr<vumo_actions::TypedAction>> {
        auto action = decode_action(payload);
        if (!action) return std::unexpected(action.error());
        return std::make_unique<TypedDbAction>(std::move(*action));
      });
}

// Labels the action with its humanized variant name, encodes it under ACTION_KIND and hands both
// to the host; a host error comes back as a failed Status.
Status dispatch_db_action(vumo_actions::ActionHost& host, vumo_ui::doc::Document& document,
                          const DbAction& action) {
  vumo_actions::ActionContext context;
  context.app_id = std::string(APP_ID);
  context.app_name = std::string(APP_NAME);
  context.label = action_label(action);
  auto r = host.dispatch(document, encode_action(action), context);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace db_client

// Binary PostgreSQL values built by hand → the cell text or the failure reason.
#include "engines/pg_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace db_client {
namespace {

std::string be16(int v) {
  const auto u = static_cast<std::uint16_t>(v);
  return {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
}
std::string be32(std::int64_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return be16(static_cast<int>(u >> 16)) + be16(static_cast<int>(u & 0xFFFF));
}
std::string be64(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  return be32(static_cast<std::int64_t>(u >> 32)) + be32(static_cast<std::int64_t>(u & 0xFFFFFFFF));
}
std::string f32(float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  return be32(bits);
}
std::string f64(double f) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &f, 8);
  return be64(static_cast<std::int64_t>(bits));
}

std::string numeric(int ndigits, int weight, int sign, int dscale,
                    std::initializer_list<int> digits) {
  std::string out = be16(ndigits) + be16(weight) + be16(sign) + be16(dscale);
  for (int d : digits) out += be16(d);
  return out;
}

// A one-dimensional array; a nullopt element is NULL.
std::string array1(std::uint32_t element_oid,
                   const std::vector<std::optional<std::string>>& elements) {
  std::string out = be32(1) + be32(0) + be32(element_oid) +
                    be32(static_cast<std::int64_t>(elements.size())) + be32(1);
  for (const auto& e : elements)
    out += e ? be32(static_cast<std::int64_t>(e->size())) + *e : be32(-1);
  return out;
}

PgType array_of(std::uint32_t element_oid) {
  for (std::uint32_t oid = 0; oid < 5000; ++oid) {
    std::optional<PgType> t = builtin_pg_type(oid);
    if (t && t->is_array && t->element_oid == element_oid) return *t;
  }
  ADD_FAILURE() << "no built-in array of " << element_oid;
  return {};
}

const PgType INT4_ARRAY = *builtin_pg_type(1007);

// "ok:" + text, or "err:" + reason.
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return "err:" + r.error();
  if constexpr (std::is_same_v<T, CellValue>)
    return "ok:" + display_text(*r);
  else
    return "ok:" + *r;
}

TEST(PgValuesTest, NumericTable) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {numeric(3, 1, 0, 3, {1, 2345, 6780}), "ok:12345.678"},
      {numeric(1, -1, 0, 1, {5000}), "ok:0.5"},
      {numeric(2, -1, 0, 6, {1, 2300}), "ok:0.000123"},
      {numeric(1, 0, 0x4000, 0, {42}), "ok:-42"},
      {numeric(1, 1, 0, 0, {10}), "ok:100000"},
      {numeric(0, 0, 0, 2, {}), "ok:0.00"},
      {numeric(0, 0, 0, 0, {}), "ok:0"},
      {numeric(2, 0, 0x4000, 1, {0, 0}), "ok:0.0"},  // zero digits: no sign
      {numeric(0, 0, 0xC000, 0, {}), "ok:NaN"},
      {numeric(0, 0, 0xD000, 0, {}), "ok:Infinity"},
      {numeric(0, 0, 0xF000, 0, {}), "ok:-Infinity"},
      {numeric(1, 0, 0xC000, 0, {20000}), "ok:NaN"},  // digits of NaN are not checked
      {numeric(2, 0, 0, 2, {3, 1415}), "ok:3.14"},    // cut, not rounded
      {numeric(1, 2, 0, 0, {7}), "ok:700000000"},
      {numeric(1, -2, 0x4000, 8, {5}), "ok:-0.00000005"},
      {numeric(1, 0, 0, 0, {1}).substr(0, 7), "err:invalid PostgreSQL numeric"},
      {numeric(-1, 0, 0, 0, {}), "err:negative numeric digit count"},
      {numeric(2, 0, 0, 0, {1}), "err:invalid PostgreSQL numeric length"},
      {numeric(1, 0, 0, 0, {1, 2}), "err:invalid PostgreSQL numeric length"},
      {numeric(1, 0, 0x1234, 0, {1}), "err:invalid PostgreSQL numeric sign"},
      {numeric(1, 0, 0, 0, {10000}), "err:invalid PostgreSQL numeric digit"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(decode_pg_numeric(c.bytes)), c.expected) << c.expected;
  }
}

TEST(PgValuesTest, ArrayTable) {
  using E = std::optional<std::string>;
  const PgType text_array = array_of(25);
  struct Case {
    std::string bytes;
    PgType type;
    std::string expected;
  };
  const std::string empty = be32(0) + be32(0) + be32(23);
  const Case cases[] = {
      {empty, INT4_ARRAY, "ok:[]"},
      {empty + "x", INT4_ARRAY, "err:invalid PostgreSQL empty array length"},
      {array1(23, {be32(1), be32(2), E()}), INT4_ARRAY, "ok:[1, 2, NULL]"},
      {array1(21, {be16(-7)}), array_of(21), "ok:[-7]"},
      {array1(20, {be64(-9000000000LL)}), array_of(20), "ok:[-9000000000]"},
      {array1(16, {std::string(1, '\1'), std::string(1, '\0'), E()}), array_of(16),
       "ok:[true, false, NULL]"},
      {array1(16, {std::string(1, '\2')}), array_of(16),
       "err:invalid PostgreSQL bool array element"},
      {array1(16, {std::string(2, '\1')}), array_of(16),
       "err:invalid PostgreSQL bool array element"},
      {array1(700, {f32(1.5f), f32(0.1f), f32(3.0f), f32(-0.0f)}), array_of(700),
       "ok:[1.5, 0.1, 3, -0]"},
      {array1(701, {f64(0.1), f64(1e21), f64(NAN), f64(INFINITY), f64(-INFINITY)}), array_of(701),
       "ok:[0.1, 1000000000000000000000, NaN, inf, -inf]"},
      {array1(23, {be16(1)}), INT4_ARRAY, "err:invalid int4 array element length"},
      {array1(21, {be32(1)}), array_of(21), "err:invalid int2 array element length"},
      {array1(20, {be32(1)}), array_of(20), "err:invalid int8 array element length"},
      {array1(700, {be16(1)}), array_of(700), "err:invalid float4 array element length"},
      {array1(701, {be32(1)}), array_of(701), "err:invalid float8 array element length"},
      {array1(25, {std::string("a\"b\\c"), E(), std::string("\b\f\n\r\t\x01\x1f\x7f é")}),
       text_array, "ok:[\"a\\\"b\\\\c\", NULL, \"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"]"},
      {array1(25, {std::string("\xff")}), text_array,
       "err:invalid UTF-8 in PostgreSQL text array element"},
      {array1(1043, {std::string("v")}), array_of(1043), "ok:[\"v\"]"},
      {array1(114, {std::string("{ \"a\" : [1, 2] }")}), array_of(114), "ok:[{\"a\":[1,2]}]"},
      {array1(3802, {std::string("\1{\"b\": null}")}), array_of(3802), "ok:[{\"b\":null}]"},
      {array1(1082, {be32(0), be32(-730119)}), array_of(1082),
       "ok:[\"2000-01-01\", \"0001-01-01\"]"},
      {array1(1083, {be64(3723004000LL)}), array_of(1083), "ok:[\"01:02:03.004\"]"},
      {array1(1114, {be64(1)}), array_of(1114), "ok:[\"2000-01-01 00:00:00.000001\"]"},
      {array1(1184, {be64(0)}), array_of(1184), "ok:[\"2000-01-01T00:00:00+00:00\"]"},
      {array1(1082, {be16(0)}), array_of(1082), "err:invalid PostgreSQL date length"},
      {array1(1700, {numeric(2, 0, 0, 2, {1, 5000}), numeric(1, 0, 0, 0, {2})}), array_of(1700),
       "ok:[1.50, 2]"},
      {array1(1700, {numeric(1, 0, 0x1234, 0, {1})}), array_of(1700),
       "err:invalid PostgreSQL numeric sign"},
      {array1(2950, {std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x12\x34\x56\x78\x9a\xbc\xde\xf0",
                                 16)}),
       array_of(2950), "ok:[\"12345678-9abc-def0-1234-56789abcdef0\"]"},
      {array1(2950, {std::string(15, 'x')}), array_of(2950), "err:invalid PostgreSQL uuid length"},
      {array1(17, {std::string("zz")}), array_of(17),
       "ok:<bytea[]: unsupported array element type bytea>"},
      {be32(2) + be32(0) + be32(23) + be32(2) + be32(1) + be32(2) + be32(1), INT4_ARRAY,
       "ok:<int4[]: 2-dimensional array unsupported>"},
      {be32(1) + be32(0) + be32(23) + be32(150000) + be32(1), INT4_ARRAY,
       "ok:<int4[]: 150000 elements exceeds display limit of 100000>"},
      // Header failures.
      {be16(0), INT4_ARRAY, "err:truncated PostgreSQL array header"},
      {be32(-1) + be32(0) + be32(23), INT4_ARRAY, "err:invalid PostgreSQL array dimensions"},
      {be32(1) + be32(0) + be32(23) + be32(1), INT4_ARRAY, "err:truncated PostgreSQL array header"},
      {be32(0x7FFFFFFF) + be32(0) + be32(23), INT4_ARRAY, "err:truncated PostgreSQL array header"},
      {empty, *builtin_pg_type(23), "err:expected PostgreSQL array type"},
      {be32(0) + be32(0) + be32(-5), INT4_ARRAY, "err:invalid PostgreSQL array element OID"},
      {be32(0) + be32(0) + be32(25), INT4_ARRAY,
       "err:PostgreSQL array element OID does not match its declared type"},
      {be32(1) + be32(0) + be32(23) + be32(-1) + be32(1), INT4_ARRAY,
       "err:negative PostgreSQL array length"},
      // Element failures.
      {be32(1) + be32(0) + be32(23) + be32(1) + be32(1) + be16(4), INT4_ARRAY,
       "err:truncated PostgreSQL array element length"},
      {be32(1) + be32(0) + be32(23) + be32(1) + be32(1) + be32(-2), INT4_ARRAY,
       "err:negative PostgreSQL array element length"},
      {be32(1) + be32(0) + be32(23) + be32(1) + be32(1) + be32(4) + be16(0), INT4_ARRAY,
       "err:truncated PostgreSQL array element"},
      {array1(23, {be32(1)}) + "x", INT4_ARRAY, "err:invalid trailing PostgreSQL array bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(decode_pg_array(c.bytes, c.type)), c.expected) << c.expected;
  }
}

TEST(PgValuesTest, ArrayRenderingIsCutAt16368Bytes) {
  const PgType text_array = array_of(25);
  std::vector<std::optional<std::string>> elements(20, std::string(1000, 'a'));
  Result<std::string> cut = decode_pg_array(array1(25, elements), text_array);
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), 16384u);
  EXPECT_EQ(cut->size(), 16368u + std::string_view("]\u2026 [truncated]").size());
  EXPECT_TRUE(cut->ends_with("aaa]\u2026 [truncated]"));

  // A character is never split at the cut.
  std::vector<std::optional<std::string>> euros(2, std::string());
  for (int i = 0; i < 4000; ++i) *euros[0] += "\u20ac";
  for (int i = 0; i < 4000; ++i) *euros[1] += "\u20ac";
  Result<std::string> cut_euros = decode_pg_array(array1(25, euros), text_array);
  ASSERT_TRUE(cut_euros);
  EXPECT_TRUE(is_valid_utf8(*cut_euros));
  EXPECT_TRUE(cut_euros->ends_with("\u20ac]\u2026 [truncated]"));

  // Elements after the cut are still checked.
  elements.push_back(std::string("\xff"));
  EXPECT_EQ(outcome(decode_pg_array(array1(25, elements), text_array)),
            "err:invalid UTF-8 in PostgreSQL text array element");
}

TEST(PgValuesTest, ScalarCells) {
  struct Case {
    std::uint32_t oid;
    std::optional<std::string> bytes;
    std::string expected;
  };
  const Case cases[] = {
      {16, std::string(1, '\1'), "ok:true"},
      {16, std::string(1, '\0'), "ok:false"},
      {16, std::nullopt, "ok:NULL"},
      {17, std::string(16, '\0'), "ok:\u00ab16 bytes\u00bb"},
      {25, std::string("plain é"), "ok:plain é"},
      {19, std::string("nm"), "ok:nm"},
      {21, be16(-2), "ok:-2"},
      {23, be32(-70000), "ok:-70000"},
      {20, be64(INT64_MIN), "ok:-9223372036854775808"},
      {23, be16(1), "err:invalid PostgreSQL int4 length"},
      {700, f32(2.5f), "ok:2.5"},
      {701, f64(3.0), "ok:3.0"},
      {1700, numeric(3, 1, 0, 3, {1, 2345, 6780}), "ok:12345.678"},
      {1700, numeric(1, 0, 0, 0, {10000}), "err:invalid PostgreSQL numeric digit"},
      {114, std::string("{\"z\": 1,  \"a\": [true, null]}"), "ok:{\"z\":1,\"a\":[true,null]}"},
      {3802, std::string("\1[1, \"x\"]"), "ok:[1,\"x\"]"},
      {3802, std::string("\2[1]"), "err:unsupported JSONB encoding version"},
      {2950, std::string("\xA0\xEE\xBC\x99\x9C\x0B\x4E\xF8\xBB\x6D\x6B\xB9\xBD\x38\x0A\x11", 16),
       "ok:a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {1082, be32(0), "ok:2000-01-01"},
      {1082, be32(-2451545), "ok:-4713-11-24"},
      {1082, be32(2147483647), "err:date out of range"},
      {1083, be64(45296000000LL), "ok:12:34:56"},
      {1083, be64(45296123456LL), "ok:12:34:56.123456"},
      {1083, be64(86400000000LL), "err:time out of range"},
      {1114, be64(-1), "ok:1999-12-31 23:59:59.999999"},
      {1114, be64(INT64_MAX), "err:date out of range"},
      {1184, be64(0), "ok:2000-01-01T00:00:00+00:00"},
      {1184, be64(5500000), "ok:2000-01-01T00:00:05.500+00:00"},
      {1184, be64(252455616000000000LL), "ok:+10000-01-01T00:00:00+00:00"},
      {1184, be64(-63145440000000000LL), "ok:-0001-01-01T00:00:00+00:00"},
      {1184, be64(INT64_MIN), "err:date out of range"},
  };
  for (const Case& c : cases) {
    const std::optional<PgType> type = builtin_pg_type(c.oid);
    ASSERT_TRUE(type) << c.oid;
    EXPECT_EQ(outcome(convert_pg_cell(c.bytes ? c.bytes->data() : nullptr,
                                      c.bytes ? c.bytes->size() : 0, *type)),
              c.expected)
        << c.oid << " " << c.expected;
  }
}

TEST(PgValuesTest, OtherTypesShowAPlaceholderEvenForNull) {
  const PgType mood{90001, "mood", false, 0, {}};
  EXPECT_EQ(outcome(convert_pg_cell(nullptr, 0, mood)), "ok:<mood: binary value>");
  EXPECT_EQ(outcome(convert_pg_cell("happy", 5, mood)), "ok:<mood: binary value>");
  const PgType mood_array{90002, "_mood", true, 90001, "mood"};
  const std::string one = array1(90001, {std::string("happy")});
  EXPECT_EQ(outcome(convert_pg_cell(one.data(), one.size(), mood_array)),
            "ok:<mood[]: unsupported array element type mood>");
  EXPECT_EQ(outcome(convert_pg_cell(nullptr, 0, mood_array)), "ok:NULL");
}

TEST(PgValuesTest, LongTextIsCappedLikeEveryCell) {
  const std::string text(100000, 'x');
  Result<CellValue> cell = convert_pg_cell(text.data(), text.size(), *builtin_pg_type(25));
  ASSERT_TRUE(cell);
  EXPECT_EQ(std::get<std::string>(*cell).size(), 16384u + TRUNCATION_MARKER.size());
}

}  // namespace
}  // namespace db_client

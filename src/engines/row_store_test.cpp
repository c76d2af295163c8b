// Packed rows read back exactly as they were written, across blocks, and a
// copy never sees what the original gains later.
#include "engines/row_store.h"

#include <gtest/gtest.h>

#include <limits>

namespace db_client {
namespace {

std::vector<Row> sample_rows() {
  return {
      {},
      {NullValue{}},
      {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::max(), std::int64_t{300}},
      {0.0, -0.0, 1e308, -2.5, std::numeric_limits<double>::infinity()},
      {std::string(), std::string("x"), std::string(200, 'y'), std::string("\xc3\xa9\0z", 4)},
      {BytesValue{0, ""}, BytesValue{3, std::string("\0\xff\x01", 3)}, BytesValue{1u << 20, "ab"}},
      {std::string("ragged"), NullValue{}},
  };
}

TEST(RowStore, EveryKindReadsBackAcrossBlocks) {
  std::vector<Row> written;
  RowStore store;
  // Enough rows of 100 KiB texts to fill several blocks, with the samples between.
  for (int round = 0; round < 40; ++round) {
    for (const Row& row : sample_rows()) {
      store.push_back(row);
      written.push_back(row);
    }
    Row big = {std::int64_t{round}, std::string(100 * 1024, static_cast<char>('a' + round % 26))};
    store.push_back(big);
    written.push_back(big);
  }
  ASSERT_EQ(store.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    ASSERT_EQ(store[i], written[i]) << i;
    ASSERT_EQ(store.width(i), written[i].size()) << i;
  }
  std::size_t i = 0;
  for (const Row& row : store) ASSERT_EQ(row, written[i++]);
  EXPECT_EQ(i, written.size());
  EXPECT_GT(store.memory_bytes(), 40u * 100 * 1024);
}

TEST(RowStore, CellsAndColumnVisits) {
  const RowStore store(sample_rows());
  EXPECT_EQ(store.cell(2, 2), CellValue(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(store.cell(4, 3), CellValue(std::string("\xc3\xa9\0z", 4)));
  EXPECT_EQ(store.cell(1, 1), std::nullopt);  // past a short row's end
  EXPECT_EQ(store.cell(0, 0), std::nullopt);

  std::vector<std::optional<CellValue>> seen;
  store.for_each_cell(1, [&](std::size_t index, std::optional<CellValue> cell) {
    EXPECT_EQ(index, seen.size());
    seen.push_back(std::move(cell));
  });
  ASSERT_EQ(seen.size(), store.size());
  for (std::size_t r = 0; r < store.size(); ++r) EXPECT_EQ(seen[r], store.cell(r, 1)) << r;
}

TEST(RowStore, CopiesAreIndependentAndAppendMovesBlocks) {
  RowStore original(sample_rows());
  const RowStore copy = original;
  original.push_back({std::string("later")});
  EXPECT_EQ(copy.size(), sample_rows().size());
  EXPECT_EQ(copy, RowStore(sample_rows()));
  EXPECT_EQ(original[original.size() - 1], Row{std::string("later")});

  RowStore more({{std::int64_t{1}}, {std::int64_t{2}}});
  original.append(std::move(more));
  EXPECT_TRUE(more.empty());
  ASSERT_EQ(original.size(), sample_rows().size() + 3);
  EXPECT_EQ(original[original.size() - 1], Row{std::int64_t{2}});
  // Rows pushed after an append land after the appended ones.
  original.push_back({std::int64_t{3}});
  EXPECT_EQ(original[original.size() - 1], Row{std::int64_t{3}});
  EXPECT_EQ(original[original.size() - 2], Row{std::int64_t{2}});
}

TEST(RowStore, PackedRowsCostLessThanTheirVariants) {
  // 10 columns of small integers and short texts: the shape of the memory
  // benchmark. A Row of variants costs far more than 80 bytes.
  RowStore store;
  for (std::int64_t i = 0; i < 10000; ++i) {
    Row row;
    for (int c = 0; c < 5; ++c) row.emplace_back(i * 7 + c);
    for (int c = 0; c < 5; ++c) row.emplace_back("name " + std::to_string(i));
    store.push_back(row);
  }
  store.seal();
  EXPECT_LT(store.memory_bytes(), 10000u * 100);
}

}  // namespace
}  // namespace db_client

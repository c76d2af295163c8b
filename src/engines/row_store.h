// engines/row_store.h
//
// The rows of a result, packed. A result may grow to millions of rows
// (Fetch all), so a row is not a vector of variants but a run of bytes: a
// cell count, then per cell a tag and its payload (integers as zigzag
// varints, floats as 8 bytes, texts and binary heads with a varint length).
// Rows are decoded into a Row (cell_value.h) when read; only the rows on screen,
// a sort key column or an export ever are.
//
// Rows live in blocks of about BLOCK_BYTES. A block stops growing once it
// is shared, so copying a RowStore is cheap (the block pointers) and a copy
// never sees rows appended to the original afterwards. Blocks are immutable
// while shared, which also makes a copy safe to read on another thread.
//
// operator[] hands out a reference into a small cache of recently decoded
// rows (ROW_CACHE entries), so code written for a vector of rows keeps
// working; the reference stays valid until ROW_CACHE other rows have been
// read that way or the store changes. The cache makes operator[] unsafe for
// concurrent readers of one object; iteration, cell() and for_each_cell()
// use no cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engines/cell_value.h"

namespace db_client {

class RowStore {
 public:
  // A block is sealed once its bytes reach this size.
  static constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;
  static constexpr std::size_t ROW_CACHE = 16;

  RowStore() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): results are written as lists of rows
  RowStore(const std::vector<Row>& rows);
  RowStore(std::initializer_list<Row> rows);
  RowStore(const RowStore& other);
  RowStore& operator=(const RowStore& other);
  RowStore(RowStore&& other) noexcept;
  RowStore& operator=(RowStore&& other) noexcept;
  ~RowStore();

  [[nodiscard]] std::size_t size() const { return rows_; }
  [[nodiscard]] bool empty() const { return rows_ == 0; }
  // Row `index` decoded (see the cache above). REQUIRES: index < size().
  [[nodiscard]] const Row& operator[](std::size_t index) const;
  [[nodiscard]] const Row& at(std::size_t index) const { return (*this)[index]; }
  // Row `index` decoded into a value of its own.
  [[nodiscard]] Row row(std::size_t index) const;
  // Cells in row `index` (a row may hold fewer cells than there are columns).
  [[nodiscard]] std::size_t width(std::size_t index) const;
  // The cell at (row, column); none when the row is shorter.
  [[nodiscard]] std::optional<CellValue> cell(std::size_t row, std::size_t column) const;

  void push_back(const Row& values);
  // Moves every row of `more` to the end, without copying them.
  void append(RowStore&& more);
  void clear();
  // Gives back the unused room of the last block; later rows start a new one.
  void seal();
  // Bytes held by this store's blocks (shared blocks counted in full).
  [[nodiscard]] std::uint64_t memory_bytes() const;

  // Calls visit(row_index, cell) for the cell of `column` of every row in
  // order; a row without that column gives none. Decodes only that cell.
  template <class Visit>
  void for_each_cell(std::size_t column, Visit&& visit) const;

  // Input iteration yielding decoded rows.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Row;
    const_iterator() = default;
    [[nodiscard]] Row operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator copy = *this;
      ++*this;
      return copy;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.block_ == b.block_ && a.row_ == b.row_;
    }

   private:
    friend class RowStore;
    const_iterator(const RowStore* store, std::size_t block, std::size_t row)
        : store_(store), block_(block), row_(row) {}
    const RowStore* store_ = nullptr;
    std::size_t block_ = 0;
    std::size_t row_ = 0;  // within the block
  };
  [[nodiscard]] const_iterator begin() const { return {this, 0, 0}; }
  [[nodiscard]] const_iterator end() const { return {this, blocks_.size(), 0}; }

  friend bool operator==(const RowStore& a, const RowStore& b);

 private:
  struct Block {
    std::vector<unsigned char> bytes;
    std::vector<std::uint32_t> starts;  // offset of each row in bytes
    bool sealed = false;
  };
  // (block, row within it) of row `index`.
  [[nodiscard]] std::pair<std::size_t, std::size_t> locate(std::size_t index) const;
  [[nodiscard]] Block& writable_block(std::size_t incoming);
  static Row decode_row(const unsigned char* at);
  // Skips one encoded cell; returns where the next one starts.
  static const unsigned char* skip_cell(const unsigned char* at);
  static CellValue decode_cell(const unsigned char* at);
  static const unsigned char* read_varint(const unsigned char* at, std::uint64_t& value);

  struct CachedRow {
    std::size_t index = 0;
    Row row;
  };
  struct Cache {
    std::vector<CachedRow> rows;  // at most ROW_CACHE
    std::size_t next = 0;         // the entry replaced next
  };

  std::vector<std::shared_ptr<Block>> blocks_;
  std::vector<std::size_t> first_rows_;  // index of each block's first row
  std::size_t rows_ = 0;
  mutable std::unique_ptr<Cache> cache_;  // created on the first operator[]
};

template <class Visit>
void RowStore::for_each_cell(std::size_t column, Visit&& visit) const {
  std::size_t index = 0;
  for (const auto& block : blocks_) {
    for (std::uint32_t start : block->starts) {
      const unsigned char* at = block->bytes.data() + start;
      std::uint64_t cells = 0;
      at = read_varint(at, cells);
      if (column >= cells) {
        visit(index++, std::optional<CellValue>());
        continue;
      }
      for (std::size_t c = 0; c < column; ++c) at = skip_cell(at);
      visit(index++, std::optional<CellValue>(decode_cell(at)));
    }
  }
}

}  // namespace db_client

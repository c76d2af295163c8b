// engines/row_store.cpp — packing rows into blocks and reading them back.
//
// Cell encoding, after the row's varint cell count:
//   0                 NULL
//   1 zigzag-varint   Int
//   2 8 bytes         Float (the double's bytes, host order)
//   3 varint n, n     Text
//   4 varint length, varint n, n bytes   Bytes (its length, its kept head)
#include "engines/row_store.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace db_client {

namespace {

// These tag bytes are the stored format. encode_row, skip_cell and decode_cell must agree on them,
// and the readers treat any tag above 3 as a Bytes cell.
enum Tag : unsigned char { TAG_NULL = 0, TAG_INT = 1, TAG_FLOAT = 2, TAG_TEXT = 3, TAG_BYTES = 4 };

// Writes seven bits per byte, lowest group first, with the high bit set on every byte but the
// last. For example, 300 is written as 0xAC 0x02. It returns the position just past the last byte
// written.
unsigned char* put_varint(unsigned char* out, std::uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<unsigned char>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<unsigned char>(value);
  return out;
}

// The copy is skipped when n is zero, so an empty text or head never passes its data pointer to
// memcpy.
unsigned char* put_bytes(unsigned char* out, const void* bytes, std::size_t n) {
  if (n != 0) std::memcpy(out, bytes, n);
  return out + n;
}

// Zigzag keeps small magnitudes small whatever their sign: 0→0, -1→1, 1→2, -2→3. Negative integers
// therefore take few varint bytes instead of ten. v >> 63 is all ones for a negative v.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

// Inverse of zigzag: 3 → (3 >> 1) ^ -(1) = 1 ^ ~0 = -2.
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Must count exactly the bytes put_varint writes, because encoded_size sizes the buffer from it.
std::size_t varint_size(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// One tag byte per cell plus its payload, matching encode_row byte for byte. push_back resizes the
// block to this count before encoding into it, so any difference would leave stray bytes or write
// past the end.
std::size_t encoded_size(const Row& row) {
  std::size_t n = varint_size(row.size());
  for (const CellValue& cell : row) {
    n += 1;
    if (const auto* i = std::get_if<std::int64_t>(&cell)) {
      n += varint_size(zigzag(*i));
    } else if (std::holds_alternative<double>(cell)) {
      n += 8;
    } else if (const auto* t = std::get_if<std::string>(&cell)) {
      n += varint_size(t->size()) + t->size();
    } else if (const auto* b = std::get_if<BytesValue>(&cell)) {
      n += varint_size(b->length) + varint_size(b->head.size()) + b->head.size();
    }
  }
  return n;
}

// Writes the row's encoding (encoded_size(row) bytes) at `out`.
void encode_row(unsigned char* out, const Row& row) {
  out = put_varint(out, row.size());
  for (const CellValue& cell : row) {
    // Dispatches on the variant's index. Cases 1–3 read int64, double and string, and every other
    // index is read as BytesValue.
    switch (cell.index()) {
      case 0:
        *out++ = TAG_NULL;
        break;
      case 1:
        *out++ = TAG_INT;
        out = put_varint(out, zigzag(std::get<std::int64_t>(cell)));
        break;
      case 2: {
        *out++ = TAG_FLOAT;
        const double v = std::get<double>(cell);
        // The raw eight bytes are copied, so NaN payloads and infinities come back bit for bit.
        out = put_bytes(out, &v, 8);
        break;
      }
      case 3: {
        const std::string& text = std::get<std::string>(cell);
        *out++ = TAG_TEXT;
        out = put_varint(out, text.size());
        out = put_bytes(out, text.data(), text.size());
        break;
      }
      default: {
        const BytesValue& bytes = std::get<BytesValue>(cell);
        *out++ = TAG_BYTES;
        out = put_varint(out, bytes.length);
        out = put_varint(out, bytes.head.size());
        out = put_bytes(out, bytes.head.data(), bytes.head.size());
        break;
      }
    }
  }
}

}  // namespace

// No bounds check: it relies on bytes written by put_varint. It returns the position after the
// varint's last byte.
const unsigned char* RowStore::read_varint(const unsigned char* at, std::uint64_t& value) {
  value = 0;
  unsigned shift = 0;
  for (;;) {
    const unsigned char byte = *at++;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return at;
    shift += 7;
  }
}

// Mirrors the layout encode_row writes. For Bytes it reads the full length first, then the head
// size, and skips only the head.
const unsigned char* RowStore::skip_cell(const unsigned char* at) {
  std::uint64_t n = 0;
  switch (*at++) {
    case TAG_NULL:
      return at;
    case TAG_INT:
      return read_varint(at, n);
    case TAG_FLOAT:
      return at + 8;
    case TAG_TEXT:
      at = read_varint(at, n);
      return at + n;
    default:
      at = read_varint(at, n);
      at = read_varint(at, n);
      return at + n;
  }
}

// Does not move the caller's position; decode_row and cell() advance with skip_cell.
CellValue RowStore::decode_cell(const unsigned char* at) {
  std::uint64_t n = 0;
  switch (*at++) {
    case TAG_NULL:
      return NullValue{};
    case TAG_INT:
      read_varint(at, n);
      return unzigzag(n);
    case TAG_FLOAT: {
      double v = 0;
      std::memcpy(&v, at, 8);
      return v;
    }
    case TAG_TEXT:
      at = read_varint(at, n);
      return std::string(reinterpret_cast<const char*>(at), n);
    default: {
      BytesValue bytes;
      at = read_varint(at, bytes.length);
      at = read_varint(at, n);
      bytes.head.assign(reinterpret_cast<const char*>(at), n);
      return bytes;
    }
  }
}

// Each cell is walked twice, once to decode and once to find where the next begins.
Row RowStore::decode_row(const unsigned char* at) {
  std::uint64_t cells = 0;
  at = read_varint(at, cells);
  Row row;
  row.reserve(cells);
  for (std::uint64_t c = 0; c < cells; ++c) {
    row.push_back(decode_cell(at));
    at = skip_cell(at);
  }
  return row;
}

RowStore::RowStore(const std::vector<Row>& rows) {
  for (const Row& row : rows) push_back(row);
}

RowStore::RowStore(std::initializer_list<Row> rows) {
  for (const Row& row : rows) push_back(row);
}

// first_rows_ ascends, so upper_bound finds the first block starting after index, and the block
// before it holds the row. For example, with {0, 100, 250} and index 120 the answer is block 1,
// slot 20.
std::pair<std::size_t, std::size_t> RowStore::locate(std::size_t index) const {
  assert(index < rows_);
  const auto it = std::upper_bound(first_rows_.begin(), first_rows_.end(), index);
  const auto block = static_cast<std::size_t>(it - first_rows_.begin()) - 1;
  return {block, index - first_rows_[block]};
}

// The copy shares the blocks and starts with no cache. Because the last block is now shared,
// neither store writes to it again.
RowStore::RowStore(const RowStore& other)
    : blocks_(other.blocks_), first_rows_(other.first_rows_), rows_(other.rows_) {}

RowStore& RowStore::operator=(const RowStore& other) {
  if (this != &other) {
    blocks_ = other.blocks_;
    first_rows_ = other.first_rows_;
    rows_ = other.rows_;
    // Cached rows describe the old contents, so they are dropped.
    cache_.reset();
  }
  return *this;
}

// The source's vectors are cleared and its count set to 0, so it reads as an empty store rather
// than one in an unspecified state.
RowStore::RowStore(RowStore&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      first_rows_(std::move(other.first_rows_)),
      rows_(std::exchange(other.rows_, 0)),
      cache_(std::move(other.cache_)) {
  other.blocks_.clear();
  other.first_rows_.clear();
}

RowStore& RowStore::operator=(RowStore&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    first_rows_ = std::move(other.first_rows_);
    rows_ = std::exchange(other.rows_, 0);
    cache_ = std::move(other.cache_);
    other.blocks_.clear();
    other.first_rows_.clear();
  }
  return *this;
}

RowStore::~RowStore() = default;

Row RowStore::row(std::size_t index) const {
  const auto [block, slot] = locate(index);
  const Block& b = *blocks_[block];
  return decode_row(b.bytes.data() + b.starts[slot]);
}

// Searches up to ROW_CACHE entries linearly. Once the cache is full, entries are replaced round
// robin through next, and a reference handed out earlier is overwritten when its turn comes.
const Row& RowStore::operator[](std::size_t index) const {
  if (!cache_) cache_ = std::make_unique<Cache>();
  for (const CachedRow& cached : cache_->rows) {
    if (cached.index == index) return cached.row;
  }
  if (cache_->rows.size() < ROW_CACHE) {
    cache_->rows.push_back({index, row(index)});
    return cache_->rows.back().row;
  }
  CachedRow& replaced = cache_->rows[cache_->next];
  cache_->next = (cache_->next + 1) % ROW_CACHE;
  replaced = {index, row(index)};
  return replaced.row;
}

// Reads only the leading cell count.
std::size_t RowStore::width(std::size_t index) const {
  const auto [block, slot] = locate(index);
  const Block& b = *blocks_[block];
  std::uint64_t cells = 0;
  read_varint(b.bytes.data() + b.starts[slot], cells);
  return cells;
}

// Earlier cells are skipped without being decoded.
std::optional<CellValue> RowStore::cell(std::size_t index, std::size_t column) const {
  const auto [block, slot] = locate(index);
  const Block& b = *blocks_[block];
  std::uint64_t cells = 0;
  const unsigned char* at = read_varint(b.bytes.data() + b.starts[slot], cells);
  if (column >= cells) return std::nullopt;
  for (std::size_t c = 0; c < column; ++c) at = skip_cell(at);
  return decode_cell(at);
}

// A row larger than BLOCK_BYTES fits only into an empty block, because max() lets such a block
// take it. A 3 MiB row after a block holding 10 bytes therefore gets a block of its own, and the
// next row starts another.
RowStore::Block& RowStore::writable_block(std::size_t incoming) {
  if (!blocks_.empty()) {
    const std::shared_ptr<Block>& last = blocks_.back();
    // A shared block is never written again: a copy of this store reads it.
    const bool usable = !last->sealed && last.use_count() == 1 &&
                        last->bytes.size() + incoming <= std::max(BLOCK_BYTES, incoming);
    if (usable) return *last;
    seal();
  }
  blocks_.push_back(std::make_shared<Block>());
  // Records the new block's first row index for locate.
  first_rows_.push_back(rows_);
  return *blocks_.back();
}

void RowStore::push_back(const Row& values) {
  // Appending leaves every cached row correct.
  const std::size_t size = encoded_size(values);
  Block& block = writable_block(size);
  const std::size_t start = block.bytes.size();
  block.starts.push_back(static_cast<std::uint32_t>(start));
  // Grows the block to the exact encoded size, then encodes in place.
  block.bytes.resize(start + size);
  encode_row(block.bytes.data() + start, values);
  ++rows_;
}

// Moves block pointers without copying the rows. Empty blocks are skipped so that every block in
// first_rows_ holds at least one row.
void RowStore::append(RowStore&& more) {
  for (std::size_t i = 0; i < more.blocks_.size(); ++i) {
    if (more.blocks_[i]->starts.empty()) continue;
    first_rows_.push_back(rows_);
    rows_ += more.blocks_[i]->starts.size();
    blocks_.push_back(std::move(more.blocks_[i]));
  }
  more.clear();
}

// Shrinking returns the spare capacity left over from growth. A sealed block makes the next
// push_back start a new block.
void RowStore::seal() {
  if (blocks_.empty()) return;
  const std::shared_ptr<Block>& last = blocks_.back();
  // A shared block is already sealed in effect: nobody writes it again.
  if (last.use_count() != 1 || last->sealed) return;
  last->bytes.shrink_to_fit();
  last->starts.shrink_to_fit();
  last->sealed = true;
}

void RowStore::clear() {
  cache_.reset();
  blocks_.clear();
  first_rows_.clear();
  rows_ = 0;
}

// Counts capacities rather than sizes, so room reserved but unused is included.
std::uint64_t RowStore::memory_bytes() const {
  std::uint64_t total =
      blocks_.capacity() * sizeof(blocks_[0]) + first_rows_.capacity() * sizeof(first_rows_[0]);
  for (const auto& block : blocks_) {
    total +=
        sizeof(Block) + block->bytes.capacity() + block->starts.capacity() * sizeof(std::uint32_t);
  }
  return total;
}

// Each dereference decodes a fresh Row; nothing is cached.
Row RowStore::const_iterator::operator*() const {
  const Block& b = *store_->blocks_[block_];
  return decode_row(b.bytes.data() + b.starts[row_]);
}

// At the end of a block it moves to slot 0 of the next one. After the last block this equals
// end(), which is (blocks_.size(), 0).
RowStore::const_iterator& RowStore::const_iterator::operator++() {
  if (++row_ >= store_->blocks_[block_]->starts.size()) {
    ++block_;
    row_ = 0;
  }
  return *this;
}

// Compares decoded rows in order, so stores that split the same rows into different blocks compare
// equal.
bool operator==(const RowStore& a, const RowStore& b) {
  if (a.size() != b.size()) return false;
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end(); ++i, ++j) {
    if (*i != *j) return false;
  }
  return true;
}

}  // namespace db_client

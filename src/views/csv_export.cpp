// views/csv_export.cpp
//
// Encoding of CSV fields and records, and the writing of a result to a new
// file. Each record is written as soon as it is encoded, so a failure part
// way leaves the records before it on disk.
#include "views/csv_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace db_client {

namespace {

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

// Writes all of `bytes`, retrying short writes and interrupted calls.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string csv_field(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto c = static_cast<unsigned char>(text[start]);
    if (c > 0x20 && c != 0x7F) break;
    ++start;
  }
  const bool formula = start < text.size() && (text[start] == '=' || text[start] == '+' ||
                                               text[start] == '-' || text[start] == '@');
  std::string out;
  out.reserve(text.size() + 3);
  out.push_back('"');
  if (formula) out.push_back('\'');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string csv_record(std::span<const std::string> fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += csv_field(fields[i]);
  }
  out.push_back('\n');
  return out;
}

Result<std::uint64_t> write_csv_file(const std::string& path, const QueryResult& result) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return fail(system_error_text(errno));

  auto written = [&]() -> Result<std::uint64_t> {
    if (auto ok = write_all(fd, csv_record(result.columns)); !ok) return fail(ok.error());
    std::vector<std::string> cells;
    std::uint64_t rows = 0;
    for (const Row& row : result.rows) {
      cells.clear();
      for (const CellValue& cell : row) cells.push_back(display_text(cell));
      if (auto ok = write_all(fd, csv_record(cells)); !ok) return fail(ok.error());
      ++rows;
    }
    return rows;
  }();

  // A failed close can be the first report of a failed write (full disk,
  // network file systems); Linux releases the descriptor either way.
  if (::close(fd) != 0 && written) return fail(system_error_text(errno));
  return written;
}

}  // namespace db_client

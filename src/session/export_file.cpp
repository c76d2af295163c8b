// session/export_file.cpp — the replacing file and the export job.
//
// The temporary file is created with O_EXCL under a random name in the
// destination's folder (a rename is atomic only within one file system),
// flushed to disk before the rename so a crash never leaves a short file
// under the destination's name.
#include "session/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/ids.h"

namespace db_client {

namespace {

// write keeps appending until the buffer holds at least 1 MiB, then writes all of it.
constexpr std::size_t BUFFER_BYTES = 1 << 20;

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

// For "a.csv" this gives ".", for "/a.csv" it gives "/", and for "/tmp/x/a.csv" it gives "/tmp/x".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Refuses an empty path, a trailing slash, an embedded NUL or an existing directory. The temporary
// file is named "." + name + "." + 6 random bytes in hex + ".part". A name collision gets a fresh
// name, up to 8 tries, after which the result is EEXIST. The destination is untouched until
// commit.
Result<ReplacingFile> ReplacingFile::create(const std::string& path) {
  if (path.empty() || path.back() == '/') return fail(system_error_text(EISDIR));
  if (path.find('\0') != std::string::npos) return fail(system_error_text(EINVAL));
  struct stat existing {};
  const bool replaces = ::stat(path.c_str(), &existing) == 0;
  if (replaces && S_ISDIR(existing.st_mode)) return fail(system_error_text(EISDIR));
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temp = folder_of(path) + "/." + name_of(path) + "." +
                             base::to_hex(base::random_array<6>()) + ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(system_error_text(errno));
    }
    // The new file keeps the access rights of the one it replaces.
    if (replaces && S_ISREG(existing.st_mode)) (void)::fchmod(fd, existing.st_mode & 07777);
    return ReplacingFile(fd, temp, path);
  }
  return fail(system_error_text(EEXIST));
}

// The moved-from file gets fd -1, so its destructor neither closes nor unlinks anything.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_path_(std::move(other.temp_path_)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)) {}

ReplacingFile::~ReplacingFile() {
  discard();
}

// Calling this again does nothing. It closes and removes the temporary file, never the
// destination.
void ReplacingFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_path_.c_str());
}

// Loops over partial writes and retries on EINTR. On an error the buffer is kept, not cleared.
Status ReplacingFile::flush_buffer() {
  std::string_view bytes = buffer_;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  buffer_.clear();
  return {};
}

// After commit or discard the fd is -1, so any further write fails with EBADF.
Status ReplacingFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(system_error_text(EBADF));
  buffer_.append(bytes);
  if (buffer_.size() < BUFFER_BYTES) return {};
  return flush_buffer();
}

// Commits by flushing, syncing the data, closing, then renaming over the destination. Every
// failure path leaves fd -1 and the temporary file removed, so a second commit returns EBADF.
Status ReplacingFile::commit() {
  if (fd_ < 0) return fail(system_error_text(EBADF));
  Status written = flush_buffer();
  if (written && ::fdatasync(fd_) != 0) written = fail(system_error_text(errno));
  if (!written) {
    discard();
    return written;
  }
  // A failed close can be the first report of a failed write.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp_path_.c_str());
    return fail(system_error_text(error));
  }
  // The rename swaps the destination for the complete file in one step.
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp_path_.c_str());
    return fail(system_error_text(error));
  }
  return {};
}

namespace {

// Encodes each row as it is read and hands the text to the file.
class EncodingSink final : public RowSink {
 public:
  EncodingSink(RowEncoder& encoder, ReplacingFile& file, ExportProgress& progress)
      : encoder_(encoder), file_(file), progress_(progress) {}

  // Reading stops once a write has failed or the stop flag is set.
  [[nodiscard]] bool full() const override {
    return !error_.empty() || progress_.stop.load(std::memory_order_relaxed);
  }
  // Every row is accepted. Encoded text is handed to the file each time it reaches 64 KiB.
  [[nodiscard]] bool admit(Row& row) override {
    encoder_.row(row, text_);
    ++rows_;
    if (text_.size() >= 64 * 1024) flush();
    return true;
  }
  // After the first error nothing more is written. Otherwise the text is cleared and the row count
  // is published to progress.
  void flush() {
    if (!error_.empty()) return;
    if (Status ok = file_.write(text_); !ok) error_ = ok.error();
    text_.clear();
    progress_.rows.store(rows_, std::memory_order_relaxed);
  }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] std::uint64_t rows() const { return rows_; }
  std::string& text() { return text_; }

 private:
  RowEncoder& encoder_;
  ReplacingFile& file_;
  ExportProgress& progress_;
  std::string text_;
  std::string error_;
  std::uint64_t rows_ = 0;
};

}  // namespace

// Creates the replacing file, writes the encoder's opening text, then reads batches until the
// source reports its end. It then writes the closing text and commits.
Result<ExportOutcome> export_rows(const std::string& path, TextFormat format,
                                  std::vector<std::string> columns, EncoderOptions options,
                                  ExportSource& source, ExportProgress& progress) {
  Result<ReplacingFile> file = ReplacingFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  RowEncoder encoder(format, std::move(columns), std::move(options));
  EncodingSink sink(encoder, *file, progress);
  encoder.begin(sink.text());
  for (;;) {
    Result<bool> ended = source.read(sink);
    // Each batch is flushed before the checks, so progress and write errors are current.
    sink.flush();
    // A stop is checked before errors. It returns the rows written so far, and the uncommitted
    // file is removed when it goes out of scope.
    if (progress.stop.load(std::memory_order_relaxed)) return ExportOutcome{sink.rows(), true};
    if (!sink.error().empty()) return fail(sink.error());
    if (!ended) return std::unexpected(std::move(ended.error()));
    // An answer of true means the source is exhausted.
    if (*ended) break;
  }
  encoder.end(sink.text());
  sink.flush();
  if (!sink.error().empty()) return fail(sink.error());
  // The destination is replaced only here, after every row and the closing text have been written.
  if (Status done = file->commit(); !done) return std::unexpected(std::move(done.error()));
  return ExportOutcome{sink.rows(), false};
}

}  // namespace db_client

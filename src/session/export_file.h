// session/export_file.h
//
// Writing an export: a file written beside its destination and renamed over
// it once complete, so the destination holds either its old content or the
// whole new file, never a part; and the job that fills it with a result's
// rows, run on the worker thread with progress the UI can read and a stop
// it can ask for.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/engine.h"
#include "engines/result.h"
#include "engines/value_formats.h"

namespace db_client {

// A new file for `path`, written under a temporary name in the same folder.
// Not copyable; movable. Destroying it before commit() removes the
// temporary file and leaves `path` as it was.
class ReplacingFile {
 public:
  // Creates the temporary file beside `path`: permission bits 0666 less the
  // process's umask, or those of the file it will replace. Fails with the
  // system's description (the folder does not exist, is not writable, …).
  [[nodiscard]] static Result<ReplacingFile> create(const std::string& path);
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Buffers `bytes`, writing them out once a buffer's worth has gathered.
  [[nodiscard]] Status write(std::string_view bytes);
  // Writes what is buffered, flushes the file to disk and renames it over
  // the destination (replacing a file there). On failure the temporary file
  // is removed and the destination is untouched.
  [[nodiscard]] Status commit();

 private:
  ReplacingFile(int fd, std::string temp_path, std::string path)
      : fd_(fd), temp_path_(std::move(temp_path)), path_(std::move(path)) {}
  [[nodiscard]] Status flush_buffer();
  void discard();

  int fd_ = -1;
  std::string temp_path_;
  std::string path_;
  std::string buffer_;
};

// Shared between the UI, which reads the count and may ask to stop, and the
// worker, which writes.
struct ExportProgress {
  std::atomic<std::uint64_t> rows{0};
  std::atomic<bool> stop{false};
};

// Where the rows of an export come from.
class ExportSource {
 public:
  virtual ~ExportSource() = default;
  // Reads rows into `sink` until the rows end (true) or the sink stops
  // taking them (false).
  [[nodiscard]] virtual Result<bool> read(RowSink& sink) = 0;
};

// How an export ended.
struct ExportOutcome {
  std::uint64_t rows = 0;
  bool stopped = false;  // the UI asked to stop: nothing was replaced
};

// Writes `columns` and every row of `source` to `path` in `format`
// (CSV, JSON or SQL INSERT statements), replacing the file there only when
// everything was written. Stops, writing nothing, when progress.stop is set.
[[nodiscard]] Result<ExportOutcome> export_rows(const std::string& path, TextFormat format,
                                                std::vector<std::string> columns,
                                                EncoderOptions options, ExportSource& source,
                                                ExportProgress& progress);

}  // namespace db_client

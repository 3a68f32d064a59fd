#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "patcher/download/chunk_map.hpp"
#include "patcher/download/inflight_record.hpp"
#include "patcher/download/part_file.hpp"

namespace kivo {

// A stream written into a part file that the parallel mode sized and recorded: at explicit offsets,
// through a buffer, recording every chunk the stream completes in the resume state and what it wrote of
// the chunk in progress in the in-flight record, so whichever mode runs next keeps every byte. Nothing on
// record is ever cut away: a stream that reaches a recorded chunk stops there (the caller asks again from
// the next missing byte), and one that starts from the file's first byte writes the same package's bytes
// over what is recorded.
class RecordedStream {
 public:
  // Nothing when the part file cannot be opened.
  static Result<RecordedStream> open(const std::filesystem::path& part, ChunkMap map,
                                     std::map<uint32_t, InflightRun> runs, std::string digest);

  const ChunkMap& map() const { return map_; }
  // The first byte not on record, counting the written part of its chunk; the total when complete.
  uint64_t first_missing() const;
  // Where a stream from `from` should stop: the first recorded byte after it, or the total.
  uint64_t stop_at(uint64_t from) const;

  // Starts writing at `offset` (flushing what a previous stream left in the buffer).
  Status begin(uint64_t offset);
  Status write(std::string_view bytes);
  // Writes the buffer and records what it completed; nothing is lost after this returns.
  Status flush();
  uint64_t position() const { return position_; }
  uint64_t on_disk() const { return position_ - buffer_.size(); }
  // Bytes of the package the file holds for sure, with what the buffer holds.
  uint64_t held() const;

 private:
  RecordedStream(const std::filesystem::path& part, PartFile file, ChunkMap map, std::map<uint32_t, InflightRun> runs,
                 std::string digest);
  Status record_written(uint64_t from, std::string_view bytes);

  std::filesystem::path part_;
  PartFile file_;
  ChunkMap map_;
  InflightRecord inflight_;
  std::string buffer_;
  uint64_t position_ = 0;  // where the next byte goes
};

}  // namespace kivo

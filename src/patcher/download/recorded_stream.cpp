/*
 * Writes a stream into an existing part file while keeping its chunk map and in-flight runs in
 * step with the bytes on disk. write() gathers bytes in a buffer, flush() puts them in the file,
 * and only then does record_written() count them. Call begin() before writing from another offset;
 * first_missing() and stop_at() give the bounds of the gap to fetch.
 */
#include "patcher/download/recorded_stream.hpp"

#include <algorithm>

#include "patcher/download/resume_state.hpp"

namespace kivo {
namespace {

constexpr size_t kBufferBytes = 1 << 20;

}  // namespace

Result<RecordedStream> RecordedStream::open(const std::filesystem::path& part, ChunkMap map,
                                            std::map<uint32_t, InflightRun> runs, std::string digest) {
  auto file = PartFile::open(part, PartFile::Mode::ExistingChunks);
  if (!file) return fail(file.error());
  return RecordedStream(part, std::move(*file), std::move(map), std::move(runs), std::move(digest));
}

// inflight_ reads map_ here, so map_ has to be declared before it in the class.
RecordedStream::RecordedStream(const std::filesystem::path& part, PartFile file, ChunkMap map,
                               std::map<uint32_t, InflightRun> runs, std::string digest)
    : part_(part), file_(std::move(file)), map_(std::move(map)),
      inflight_{map_.total_size(), map_.chunk_size(), std::move(digest), std::move(runs)} {
  buffer_.reserve(kBufferBytes);
}

uint64_t RecordedStream::first_missing() const {
  for (uint32_t chunk = 0; chunk < map_.chunk_count(); ++chunk) {
    if (map_.is_complete(chunk)) continue;
    auto run = inflight_.runs.find(chunk);
    return map_.first_byte(chunk) + (run == inflight_.runs.end() ? 0 : run->second.written);
  }
  return map_.total_size();
}

// The chunk holding `from` is not looked at itself: with chunks of 10 bytes and chunk 4 complete,
// 25 gives 40.
uint64_t RecordedStream::stop_at(uint64_t from) const {
  if (from >= map_.total_size()) return map_.total_size();
  for (auto chunk = static_cast<uint32_t>(from / map_.chunk_size() + 1); chunk < map_.chunk_count(); ++chunk)
    if (map_.is_complete(chunk)) return map_.first_byte(chunk);
  return map_.total_size();
}

// Buffered bytes belong to the old position, so they go out before it moves.
Status RecordedStream::begin(uint64_t offset) {
  if (auto flushed = flush(); !flushed) return flushed;
  position_ = offset;
  return {};
}

// A completed chunk's run is erased when the chunk is marked, which keeps its bytes from counting
// twice.
uint64_t RecordedStream::held() const {
  uint64_t bytes = map_.completed_bytes() + buffer_.size();
  for (const auto& [chunk, run] : inflight_.runs) bytes += run.written;
  return bytes;
}

Status RecordedStream::write(std::string_view bytes) {
  // Bytes past the total are dropped: at position 90 of 100, a piece of 20 keeps 10.
  if (position_ + bytes.size() > map_.total_size()) bytes = bytes.substr(0, map_.total_size() - std::min(position_, map_.total_size()));
  while (!bytes.empty()) {
    // A chunk's end flushes, so the chunk is recorded as soon as its last byte is in.
    const uint64_t chunk_end = map_.last_byte(static_cast<uint32_t>(position_ / map_.chunk_size())) + 1;
    const auto piece = static_cast<size_t>(std::min<uint64_t>(bytes.size(), chunk_end - position_));
    buffer_.append(bytes.substr(0, piece));
    position_ += piece;
    bytes.remove_prefix(piece);
    if (position_ == chunk_end || buffer_.size() >= kBufferBytes)
      if (auto flushed = flush(); !flushed) return flushed;
  }
  return {};
}

Status RecordedStream::flush() {
  if (buffer_.empty()) return {};
  const uint64_t from = on_disk();
  // A failed write discards the buffer and records nothing, so the records do not claim its bytes.
  if (auto written = file_.write_at(from, buffer_); !written) {
    buffer_.clear();
    return written;
  }
  auto recorded = record_written(from, buffer_);
  buffer_.clear();
  return recorded;
}

// The bytes from `from` are in the file: the runs they continue grow, a chunk they complete is recorded.
Status RecordedStream::record_written(uint64_t from, std::string_view bytes) {
  const uint64_t end = from + bytes.size();
  bool map_changed = false;
  for (auto chunk = static_cast<uint32_t>(from / map_.chunk_size()); chunk < map_.chunk_count(); ++chunk) {
    const uint64_t first = map_.first_byte(chunk);
    if (first >= end) break;
    if (map_.is_complete(chunk)) continue;
    // Creates an empty run for a chunk that has none; the gap case below removes it again.
    auto& run = inflight_.runs[chunk];
    const uint64_t seg_from = std::max(from, first), seg_to = std::min(end, first + map_.length(chunk));
    if (seg_from > first + run.written) {  // a gap before these bytes: nothing new on record
      if (run.written == 0) inflight_.runs.erase(chunk);
      continue;
    }
    // Bytes rewritten within the recorded run must not shorten it.
    if (seg_to - first <= run.written) continue;
    run.written = seg_to - first;
    // The check covers the end of the bytes just written, so nothing is read back from the file.
    run.tail_length = tail_length_for(seg_to - seg_from);
    run.tail_crc = tail_check(bytes.substr(seg_to - from - run.tail_length, run.tail_length));
    if (run.written == map_.length(chunk)) {
      map_.mark_complete(chunk);
      inflight_.runs.erase(chunk);
      map_changed = true;
    }
  }
  // The state is saved first: the in-flight record has lost the completed chunk's run, and a stop
  // between the two saves in the other order would leave that chunk in neither.
  if (map_changed)
    if (auto saved = save_resume_state(map_, resume_state_path(part_)); !saved) return saved;
  (void)save_inflight_record(inflight_, part_);  // best effort: without it these bytes are fetched again
  return {};
}

}  // namespace kivo

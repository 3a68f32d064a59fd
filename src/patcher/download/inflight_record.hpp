#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "patcher/download/chunk_map.hpp"

namespace kivo {

// How far one chunk that was in flight had been written from its first byte, with a check of its last
// bytes (CRC-32 of the `tail_length` bytes that end the run), so that a run whose bytes never reached the
// disk (a power cut) or were changed since is recognised instead of trusted.
struct InflightRun {
  uint64_t written = 0;
  uint32_t tail_length = 0;
  uint32_t tail_crc = 0;
  bool operator==(const InflightRun&) const = default;
};

// The file of our own beside a partial download (its name with ".inflight" appended) that says what the
// resume-state file cannot: which package the partial file is being fetched for (the catalogue's digest,
// when the caller knows it) and what was written of the chunks in flight when a run ended. It is written
// after the bytes it describes, and replaced whole (a temporary sibling renamed over it).
// Layout, little-endian: "KVIF", total (u64, 0 when unknown), chunk size (u64), digest (32 bytes, all
// zero when unknown), run count (u32), per run: chunk (u32), written (u64), tail length (u32), tail CRC
// (u32); then the CRC-32 of everything before it (u32).
struct InflightRecord {
  uint64_t total_size = 0;     // 0: not known yet (a stream of unknown length)
  uint64_t chunk_size = 0;
  std::string package_digest;  // 64 lower-case hex digits; empty when the caller gave none
  std::map<uint32_t, InflightRun> runs;  // by chunk; a chunk whose run holds nothing has none
  bool operator==(const InflightRecord&) const = default;
};

std::filesystem::path inflight_record_path(const std::filesystem::path& part_path);

std::string encode_inflight_record(const InflightRecord& record);
// Nothing when the bytes are damaged, foreign or do not agree with themselves.
std::optional<InflightRecord> decode_inflight_record(std::string_view bytes);

// The record beside `part_path`, or nothing when there is none or it cannot be trusted.
std::optional<InflightRecord> read_inflight_record(const std::filesystem::path& part_path);
Status save_inflight_record(const InflightRecord& record, const std::filesystem::path& part_path);
// Best effort, like the resume state's.
void delete_inflight_record(const std::filesystem::path& part_path);

// CRC-32 of a run's last bytes as the record keeps it.
uint32_t tail_check(std::string_view tail);
// How many bytes end a run's check: at most 4 KiB of what the last write brought.
uint32_t tail_length_for(uint64_t last_write);

// The run of `written` bytes from `chunk_first` as the part file holds it now (its check read back), for
// bytes that reached the file without a record; nothing when they cannot be read.
std::optional<InflightRun> read_back_run(const std::filesystem::path& part_path, uint64_t chunk_first, uint64_t written);

// Whether the record says the partial file is being fetched for another package than `digest` (both
// known and different, compared ignoring ASCII case).
bool fetched_for_other_package(const InflightRecord& record, std::string_view digest);

// The runs of `record` that the next transfers may continue: written for this geometry, of chunks not
// yet complete in `map`, no longer than their chunk, and whose last bytes still read back from the part
// file as written. A run as long as its chunk means the chunk was written whole but not yet recorded.
std::map<uint32_t, InflightRun> usable_runs(const InflightRecord& record, const std::filesystem::path& part_path,
                                         const ChunkMap& map);

}  // namespace kivo

#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "patcher/download/chunk_map.hpp"

namespace kivo {

// The file beside a partial download that records which chunks are on disk:
// "KVDL", total (u64), chunk size (u64), chunk count (u32), then one bit per chunk; little-endian.
std::filesystem::path resume_state_path(const std::filesystem::path& part_path);

std::string encode_resume_state(const ChunkMap& map);
// Nothing unless the bytes describe exactly this total and chunk size.
std::optional<ChunkMap> decode_resume_state(std::string_view bytes, uint64_t total_size, uint64_t chunk_size);
// Any geometry, as long as the bytes agree with themselves.
std::optional<ChunkMap> decode_resume_state(std::string_view bytes);

// Nothing when the state file is missing, unreadable, foreign or written for another geometry.
std::optional<ChunkMap> load_resume_state(const std::filesystem::path& part_path, uint64_t total_size,
                                          uint64_t chunk_size);
// The state file as it stands, whatever total and chunk size it was written for; nothing when it is
// missing, unreadable or inconsistent.
std::optional<ChunkMap> read_resume_state(const std::filesystem::path& part_path);
// Written to a ".tmp" sibling (a stale one of any kind is cleared first) that then replaces the state file; if the rename fails, written in place.
Status save_resume_state(const ChunkMap& map, const std::filesystem::path& state_path);
// Best effort: a missing file or a failure is ignored.
void delete_resume_state(const std::filesystem::path& part_path);
// The resume state and the in-flight record together (with any temporary left while one was being
// replaced): what a part file's next run would continue from.
void delete_download_records(const std::filesystem::path& part_path);

}  // namespace kivo

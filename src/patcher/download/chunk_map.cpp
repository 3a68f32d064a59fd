/*
 * Keeps one bit per chunk of a file and answers which bytes are present. The factories go through
 * count_for, so a map exists only for a valid geometry; the queries build on is_complete and
 * length. There is no locking here, so callers sharing a map must provide it.
 */
#include "patcher/download/chunk_map.hpp"

#include <algorithm>
#include <limits>

namespace kivo {

std::optional<uint32_t> ChunkMap::count_for(uint64_t total_size, uint64_t chunk_size) {
  if (chunk_size == 0) return std::nullopt;
  // Adding the remainder separately avoids the overflow that rounding the sum up could cause near
  // the 64-bit limit. 10 bytes in chunks of 4 make 3 chunks.
  uint64_t count = total_size / chunk_size + (total_size % chunk_size != 0 ? 1 : 0);
  if (count > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(count);
}

std::optional<ChunkMap> ChunkMap::all_missing(uint64_t total_size, uint64_t chunk_size) {
  auto count = count_for(total_size, chunk_size);
  if (!count) return std::nullopt;
  // Widened to 64 bits before adding 7, which could wrap a 32-bit count.
  return ChunkMap(total_size, chunk_size, *count, std::vector<uint8_t>((uint64_t{*count} + 7) / 8, 0));
}

std::optional<ChunkMap> ChunkMap::from_bits(uint64_t total_size, uint64_t chunk_size, std::vector<uint8_t> bits) {
  auto count = count_for(total_size, chunk_size);
  if (!count) return std::nullopt;
  return ChunkMap(total_size, chunk_size, *count, std::move(bits));
}

std::optional<ChunkMap> ChunkMap::all_done(uint64_t total_size, uint64_t chunk_size) {
  auto map = all_missing(total_size, chunk_size);
  if (!map) return std::nullopt;
  for (uint32_t i = 0; i < map->chunk_count(); ++i) map->mark_complete(i);
  return map;
}

// `chunk` must be below chunk_count(), or the subtraction may wrap. For 10 bytes in chunks of 4,
// chunk 2 starts at 8 and is 2 long.
uint64_t ChunkMap::length(uint32_t chunk) const {
  uint64_t first = first_byte(chunk);
  return std::min(total_size_ - first, chunk_size_);
}

bool ChunkMap::is_complete(uint32_t chunk) const {
  uint64_t byte = chunk / 8;
  // Lowest bit first: chunk 10 is bit 2 of byte 1.
  return byte < bits_.size() && (bits_[byte] >> (chunk % 8) & 1) != 0;
}

void ChunkMap::mark_complete(uint32_t chunk) {
  if (chunk >= chunk_count_) return;
  uint64_t byte = chunk / 8;
  // from_bits may have stored fewer bytes than the chunks need, so the vector grows on demand.
  if (byte >= bits_.size()) bits_.resize(byte + 1, 0);
  bits_[byte] = static_cast<uint8_t>(bits_[byte] | (1u << (chunk % 8)));
}

// True for an empty file, which has no chunks.
bool ChunkMap::all_complete() const {
  for (uint32_t i = 0; i < chunk_count_; ++i)
    if (!is_complete(i)) return false;
  return true;
}

uint64_t ChunkMap::completed_bytes() const {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < chunk_count_; ++i)
    if (is_complete(i)) sum += length(i);
  return sum;
}

// Stops at the first gap: with full 4-byte chunks 0, 1 and 3 complete this gives 8, where
// completed_bytes gives 12.
uint64_t ChunkMap::leading_complete_bytes() const {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < chunk_count_ && is_complete(i); ++i) sum += length(i);
  return sum;
}

std::vector<uint32_t> ChunkMap::missing_chunks() const {
  std::vector<uint32_t> missing;
  for (uint32_t i = 0; i < chunk_count_; ++i)
    if (!is_complete(i)) missing.push_back(i);
  return missing;
}

}  // namespace kivo

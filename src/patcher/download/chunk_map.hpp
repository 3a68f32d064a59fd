#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace kivo {

// Which fixed-size chunks of a file of `total_size` bytes are on disk. Chunk i covers bytes
// i × chunk_size up to min(total, (i + 1) × chunk_size) − 1; only the last chunk may be shorter.
class ChunkMap {
 public:
  // Nothing when the chunk count does not fit the 32 bits the resume-state file gives it (or the chunk
  // size is 0): such a file cannot be fetched in chunks.
  static std::optional<ChunkMap> all_missing(uint64_t total_size, uint64_t chunk_size);
  // A map from stored bits; bits beyond `bits` count as missing.
  static std::optional<ChunkMap> from_bits(uint64_t total_size, uint64_t chunk_size, std::vector<uint8_t> bits);
  static std::optional<ChunkMap> all_done(uint64_t total_size, uint64_t chunk_size);

  uint64_t total_size() const { return total_size_; }
  uint64_t chunk_size() const { return chunk_size_; }
  uint32_t chunk_count() const { return chunk_count_; }
  const std::vector<uint8_t>& bits() const { return bits_; }

  uint64_t first_byte(uint32_t chunk) const { return uint64_t{chunk} * chunk_size_; }
  uint64_t last_byte(uint32_t chunk) const { return first_byte(chunk) + length(chunk) - 1; }
  uint64_t length(uint32_t chunk) const;

  bool is_complete(uint32_t chunk) const;
  void mark_complete(uint32_t chunk);
  bool all_complete() const;
  uint64_t completed_bytes() const;
  // Bytes from the start of the file up to the first chunk that is not complete.
  uint64_t leading_complete_bytes() const;
  std::vector<uint32_t> missing_chunks() const;  // ascending

  static std::optional<uint32_t> count_for(uint64_t total_size, uint64_t chunk_size);

 private:
  ChunkMap(uint64_t total, uint64_t chunk, uint32_t count, std::vector<uint8_t> bits)
      : total_size_(total), chunk_size_(chunk), chunk_count_(count), bits_(std::move(bits)) {}

  uint64_t total_size_;
  uint64_t chunk_size_;
  uint32_t chunk_count_;
  std::vector<uint8_t> bits_;
};

}  // namespace kivo

/*
 * Writes, reads and checks the small record that lets unfinished chunks continue where they
 * stopped. A run passes two tests before it is reused: decoding rejects the whole record if its
 * length, checksum or runs do not agree, then usable_runs drops single runs that do not fit the
 * chunk map or whose last bytes in the part file no longer match. On the reading side a failure
 * looks the same as having no record or no run; only saving reports an error.
 */
#include "patcher/download/inflight_record.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "common/file_io.hpp"
#include "common/kill_point.hpp"
#include "common/text.hpp"
#include "patcher/download/little_endian.hpp"

namespace kivo {
namespace {

constexpr std::string_view kMagic = "KVIF";
constexpr size_t kDigestBytes = 32;
// 56 bytes: magic at 0, total at 4, chunk size at 12, digest at 20, run count at 52.
// decode_inflight_record uses most of these offsets as plain numbers, so a change of layout must
// be made there and in the encoder as well.
constexpr size_t kHeaderBytes = 4 + 8 + 8 + kDigestBytes + 4;
constexpr size_t kRunBytes = 4 + 8 + 4 + 4;
// A download has at most a few dozen chunks in flight; anything longer is not ours.
constexpr uint32_t kMaxRuns = 4096;
constexpr uint32_t kMaxTail = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 raw bytes of a 64-digit digest; all zero (the mark of "unknown") for anything else.
std::array<uint8_t, kDigestBytes> digest_bytes(std::string_view hex) {
  std::array<uint8_t, kDigestBytes> raw{};
  if (hex.size() != 2 * kDigestBytes) return raw;
  for (size_t i = 0; i < kDigestBytes; ++i) {
    const int high = hex_value(hex[2 * i]), low = hex_value(hex[2 * i + 1]);
    // One bad digit discards the whole digest, since a half-converted one would look like another
    // package's.
    if (high < 0 || low < 0) return {};
    raw[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return raw;
}

std::string digest_text(std::string_view raw) {
  // The empty text makes fetched_for_other_package report no mismatch, so an unknown digest never
  // costs a part file.
  if (std::all_of(raw.begin(), raw.end(), [](char c) { return c == 0; })) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : raw) {
    const auto byte = static_cast<uint8_t>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

uint32_t crc_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Whether the `length` bytes of the part file that end at `end` still have the CRC the record keeps.
bool tail_reads_back(int fd, uint64_t end, const InflightRun& run) {
  std::string tail(run.tail_length, '\0');
  const auto got = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(end - run.tail_length));
  // A file that ends before `end` gives a short read and fails here, before any CRC is compared.
  return got == static_cast<ssize_t>(tail.size()) && tail_check(tail) == run.tail_crc;
}

}  // namespace

std::filesystem::path inflight_record_path(const std::filesystem::path& part_path) {
  auto path = part_path;
  path += ".inflight";
  return path;
}

uint32_t tail_check(std::string_view tail) { return crc_of(tail); }

// A write of 100 bytes is checked over all 100, one of 10000 bytes over its last 4096.
uint32_t tail_length_for(uint64_t last_write) { return static_cast<uint32_t>(std::min<uint64_t>(last_write, kMaxTail)); }

std::string encode_inflight_record(const InflightRecord& record) {
  std::string out(kMagic);
  put_le(out, record.total_size, 8);
  put_le(out, record.chunk_size, 8);
  const auto digest = digest_bytes(record.package_digest);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  put_le(out, record.runs.size(), 4);
  for (const auto& [chunk, run] : record.runs) {
    put_le(out, chunk, 4);
    put_le(out, run.written, 8);
    put_le(out, run.tail_length, 4);
    put_le(out, run.tail_crc, 4);
  }
  // The checksum is computed before put_le appends it, so it covers everything up to here, magic
  // included. It has to stay last, because the decoder takes the final 4 bytes for it.
  put_le(out, crc_of(out), 4);
  return out;
}

std::optional<InflightRecord> decode_inflight_record(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes + 4 || !bytes.starts_with(kMagic)) return std::nullopt;
  const auto count = static_cast<uint32_t>(get_le(bytes, kHeaderBytes - 4, 4));
  // The count is bounded and must explain the exact length before any run is read: two runs need
  // 56 + 2 * 20 + 4 = 100 bytes. This keeps the loop below inside `bytes`.
  if (count > kMaxRuns || bytes.size() != kHeaderBytes + uint64_t{count} * kRunBytes + 4) return std::nullopt;
  const size_t body = bytes.size() - 4;
  if (get_le(bytes, body, 4) != crc_of(bytes.substr(0, body))) return std::nullopt;
  InflightRecord record;
  record.total_size = get_le(bytes, 4, 8);
  record.chunk_size = get_le(bytes, 12, 8);
  record.package_digest = digest_text(bytes.substr(20, kDigestBytes));
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kHeaderBytes + size_t{i} * kRunBytes;
    const auto chunk = static_cast<uint32_t>(get_le(bytes, at, 4));
    InflightRun run{get_le(bytes, at + 4, 8), static_cast<uint32_t>(get_le(bytes, at + 12, 4)),
                    static_cast<uint32_t>(get_le(bytes, at + 16, 4))};
    // The tail must be non-empty and lie within the run; a longer one would make the read-back in
    // usable_runs begin before the chunk's own bytes.
    if (run.tail_length > kMaxTail || run.tail_length > run.written || run.tail_length == 0) return std::nullopt;
    if (!record.runs.emplace(chunk, run).second) return std::nullopt;  // one run per chunk
  }
  return record;
}

std::optional<InflightRecord> read_inflight_record(const std::filesystem::path& part_path) {
  // Nothing longer than the most runs a record may hold is read.
  auto bytes = read_small_file(inflight_record_path(part_path), kHeaderBytes + size_t{kMaxRuns} * kRunBytes + 4);
  if (!bytes) return std::nullopt;
  return decode_inflight_record(*bytes);
}

Status save_inflight_record(const InflightRecord& record, const std::filesystem::path& part_path) {
  if (auto saved = replace_file_atomically(inflight_record_path(part_path), encode_inflight_record(record)); !saved)
    return saved;
  kill_point("download.inflight_saved");
  return {};
}

void delete_inflight_record(const std::filesystem::path& part_path) {
  std::error_code ignored;
  std::filesystem::remove(inflight_record_path(part_path), ignored);
}

std::optional<InflightRun> read_back_run(const std::filesystem::path& part_path, uint64_t chunk_first, uint64_t written) {
  // An empty run has no tail to check, and the decoder would refuse a record that held one.
  if (written == 0) return std::nullopt;
  const int fd = ::open(part_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  InflightRun run{written, tail_length_for(written), 0};
  std::string tail(run.tail_length, '\0');
  // Reads the end of the run, not its start: with 10000 bytes written, the tail is 4096 bytes long
  // and begins 5904 bytes into the chunk.
  const auto got = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(chunk_first + written - run.tail_length));
  ::close(fd);
  // A short read means the file ends inside the run, so the claimed length is wrong and no run is
  // returned.
  if (got != static_cast<ssize_t>(tail.size())) return std::nullopt;
  run.tail_crc = tail_check(tail);
  return run;
}

bool fetched_for_other_package(const InflightRecord& record, std::string_view digest) {
  // A digest that is not 64 characters long counts as unknown here, just as digest_bytes stores it
  // as unknown in the record.
  return !record.package_digest.empty() && digest.size() == 64 && !iequals_ascii(record.package_digest, digest);
}

std::map<uint32_t, InflightRun> usable_runs(const InflightRecord& record, const std::filesystem::path& part_path,
                                            const ChunkMap& map) {
  std::map<uint32_t, InflightRun> usable;
  // Runs are counted from chunk starts, which hold only for the same total and chunk size; a
  // difference in either makes all of them useless.
  if (record.total_size != map.total_size() || record.chunk_size != map.chunk_size() || record.runs.empty())
    return usable;
  const int fd = ::open(part_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return usable;
  for (const auto& [chunk, run] : record.runs) {
    // The chunk number is tested first, so the map is not asked about a chunk it does not have.
    if (chunk >= map.chunk_count() || map.is_complete(chunk) || run.written > map.length(chunk)) continue;
    // The check ends where the run ends: for a chunk starting at 16777216 with 1048576 bytes
    // written and a 4096-byte tail, it reads bytes 17821696 to 17825791.
    if (tail_reads_back(fd, map.first_byte(chunk) + run.written, run)) usable.emplace(chunk, run);
  }
  ::close(fd);
  return usable;
}

}  // namespace kivo

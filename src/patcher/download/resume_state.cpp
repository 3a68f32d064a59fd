/*
 * Turns a chunk map into a small binary record beside the part file and back again, so that a
 * later run can tell which chunks are done. Both readers end in the strict decoder, which answers
 * a missing, damaged or mismatched record alike with nothing. Saving encodes the whole map afresh
 * and swaps it in through a temporary. The functions share no memory, only the file names derived
 * from the part path.
 */
#include "patcher/download/resume_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/file_io.hpp"
#include "common/kill_point.hpp"
#include "patcher/download/download_failures.hpp"
#include "patcher/download/inflight_record.hpp"
#include "patcher/download/little_endian.hpp"

namespace kivo {
namespace {

constexpr std::string_view kMagic = "KVDL";
// 4 bytes of magic, 8 of total, 8 of chunk size and 4 of count: the fields start at offsets 0, 4,
// 12 and 20, and the bits at 24.
constexpr size_t kHeaderSize = 24;

// Creates or truncates `path` and writes every byte.
Status write_whole(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(file_error(path, errno));
  auto written = write_all(fd, bytes);
  if (!written) {
    ::close(fd);
    // The error may carry no errno; EIO then stands in, so that the failure is not reported with
    // code 0.
    return fail(file_error(path, written.error().os_errno() ? written.error().os_errno() : EIO));
  }
  // A delayed write error may surface only at close, so its result decides success too.
  if (::close(fd) != 0) return fail(file_error(path, errno));
  return {};
}

// A temporary left by an earlier run may be anything, even a folder that no write can go through;
// nobody else uses the name, so whatever is there goes.
void clear_stale_temporary(const std::filesystem::path& temp) {
  std::error_code ec;
  // Looks at the name itself without following a link, so a symlink is removed and its target is
  // left alone. A regular file stays, since opening it truncates it.
  auto status = std::filesystem::symlink_status(temp, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    std::filesystem::remove_all(temp, ec);
}

}  // namespace

std::filesystem::path resume_state_path(const std::filesystem::path& part_path) {
  auto path = part_path;
  // Appends to the file name, where /= would add a folder level: "a.part" gives "a.part.chunks".
  path += ".chunks";
  return path;
}

std::string encode_resume_state(const ChunkMap& map) {
  std::string out(kMagic);
  put_le(out, map.total_size(), 8);
  put_le(out, map.chunk_size(), 8);
  put_le(out, map.chunk_count(), 4);
  // Rounds up to whole bytes, in 64 bits so that adding 7 cannot wrap. Ten chunks take 17 / 8 = 2
  // bytes, and chunk 9 is bit 1 of byte 1.
  std::vector<uint8_t> bits((uint64_t{map.chunk_count()} + 7) / 8, 0);
  for (uint32_t i = 0; i < map.chunk_count(); ++i)
    if (map.is_complete(i)) bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (1u << (i % 8)));
  out.append(bits.begin(), bits.end());
  return out;
}

std::optional<ChunkMap> decode_resume_state(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  // The header's own sizes serve as the expected ones, so what is really tested is the magic, the
  // count and the length.
  return decode_resume_state(bytes, get_le(bytes, 4, 8), get_le(bytes, 12, 8));
}

std::optional<ChunkMap> decode_resume_state(std::string_view bytes, uint64_t total_size, uint64_t chunk_size) {
  if (bytes.size() < kHeaderSize || !bytes.starts_with(kMagic)) return std::nullopt;
  auto count = ChunkMap::count_for(total_size, chunk_size);
  if (!count) return std::nullopt;
  if (get_le(bytes, 4, 8) != total_size || get_le(bytes, 12, 8) != chunk_size || get_le(bytes, 20, 4) != *count)
    return std::nullopt;
  // Rejects truncated and overlong records alike: ten chunks need exactly 26 bytes.
  if (bytes.size() != kHeaderSize + (uint64_t{*count} + 7) / 8) return std::nullopt;
  auto map_bytes = bytes.substr(kHeaderSize);
  return ChunkMap::from_bits(total_size, chunk_size, std::vector<uint8_t>(map_bytes.begin(), map_bytes.end()));
}

std::optional<ChunkMap> load_resume_state(const std::filesystem::path& part_path, uint64_t total_size,
                                          uint64_t chunk_size) {
  auto count = ChunkMap::count_for(total_size, chunk_size);
  if (!count) return std::nullopt;
  // Only a state of exactly its layout's length can be usable: nothing longer is read.
  auto bytes = read_small_file(resume_state_path(part_path), kHeaderSize + (uint64_t{*count} + 7) / 8);
  if (!bytes) return std::nullopt;
  return decode_resume_state(*bytes, total_size, chunk_size);
}

std::optional<ChunkMap> read_resume_state(const std::filesystem::path& part_path) {
  // The small-file limit holds a map of 8 million chunks (64 TiB in 8 MiB chunks).
  auto bytes = read_small_file(resume_state_path(part_path));
  if (!bytes) return std::nullopt;
  return decode_resume_state(*bytes);
}

Status save_resume_state(const ChunkMap& map, const std::filesystem::path& state_path) {
  const std::string bytes = encode_resume_state(map);
  auto temp = state_path;
  temp += ".tmp";
  clear_stale_temporary(temp);
  // A failure here returns before the state file is touched, so the previous record survives.
  if (auto written = write_whole(temp, bytes); !written) return written;
  kill_point("download.resume_state");
  if (::rename(temp.c_str(), state_path.c_str()) == 0) return {};
  if (auto direct = write_whole(state_path, bytes); !direct) return direct;
  ::unlink(temp.c_str());
  return {};
}

void delete_resume_state(const std::filesystem::path& part_path) {
  std::error_code ignored;
  std::filesystem::remove(resume_state_path(part_path), ignored);
}

void delete_download_records(const std::filesystem::path& part_path) {
  delete_resume_state(part_path);
  delete_inflight_record(part_path);
  // Their temporaries, left by a run that died while replacing one.
  std::error_code ignored;
  // Each path is a copy, so += changes only the loop's own value.
  for (auto record : {resume_state_path(part_path), inflight_record_path(part_path)})
    std::filesystem::remove(record += ".tmp", ignored);
}

}  // namespace kivo

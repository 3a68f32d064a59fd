#include "patcher/unpack/entry_reader.hpp"

#include "patcher/unpack/archive_source.hpp"

namespace kivo {
namespace {

// Compressed bytes handed to zlib per refill.
constexpr size_t kInputBlock = 262144;

}  // namespace

Result<std::unique_ptr<EntryReader>> EntryReader::open(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(archive_error(archive));
  constexpr auto kNeeded = ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC | ZIP_STAT_SIZE;
  const bool inflating = (stat.valid & kNeeded) == kNeeded && stat.comp_method == ZIP_CM_DEFLATE &&
                         stat.encryption_method == ZIP_EM_NONE;
  zip_file_t* file = zip_fopen_index(archive, index, inflating ? ZIP_FL_COMPRESSED : 0);
  if (!file) return fail(archive_error(archive));
  std::unique_ptr<EntryReader> reader(new EntryReader(file, inflating, stat.crc, stat.size));
  if (inflating && inflateInit2(&reader->stream_, -MAX_WBITS) != Z_OK) {
    reader->inflating_ = false;  // nothing to end
    return fail(LauncherError::zip("Zlib error: out of memory"));
  }
  return reader;
}

EntryReader::EntryReader(zip_file_t* file, bool inflating, uint32_t crc, uint64_t size)
    : file_(file), inflating_(inflating), expected_crc_(crc), expected_size_(size),
      input_(inflating ? kInputBlock : 0) {}

EntryReader::~EntryReader() {
  if (inflating_) inflateEnd(&stream_);
  zip_fclose(file_);
}

LauncherError EntryReader::data_error(int zip_code, int system_code) const {
  zip_error_t error;
  zip_error_init(&error);
  zip_error_set(&error, zip_code, system_code);
  auto text = LauncherError::io(zip_error_strerror(&error));
  zip_error_fini(&error);
  return text;
}

Result<size_t> EntryReader::read(std::span<std::byte> out) {
  if (!inflating_) {
    zip_int64_t got = zip_fread(file_, out.data(), out.size());
    if (got < 0) return fail(LauncherError::io(zip_error_strerror(zip_file_get_error(file_))));
    return static_cast<size_t>(got);
  }
  if (ended_ || out.empty()) return 0;
  return inflate_into(out);
}

Result<size_t> EntryReader::inflate_into(std::span<std::byte> out) {
  stream_.next_out = reinterpret_cast<Bytef*>(out.data());
  stream_.avail_out = static_cast<uInt>(out.size());
  while (stream_.avail_out > 0 && !ended_) {
    if (stream_.avail_in == 0 && !input_ended_) {
      zip_int64_t got = zip_fread(file_, input_.data(), input_.size());
      if (got < 0) return fail(LauncherError::io(zip_error_strerror(zip_file_get_error(file_))));
      input_ended_ = got == 0;
      stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
      stream_.avail_in = static_cast<uInt>(got);
    }
    const int status = ::inflate(&stream_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      ended_ = true;
    } else if (status == Z_BUF_ERROR && input_ended_) {
      return fail(data_error(ZIP_ER_EOF));  // the compressed data stops before its stream ends
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      return fail(data_error(ZIP_ER_ZLIB, status));
    }
  }
  const size_t length = out.size() - stream_.avail_out;
  crc_ = static_cast<uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out.data()), length));
  produced_ += length;
  if (produced_ > expected_size_) return fail(data_error(ZIP_ER_INCONS));
  if (ended_) {
    if (auto checked = check_end(); !checked) return fail(checked.error());
  }
  return length;
}

Status EntryReader::check_end() const {
  if (produced_ != expected_size_) return fail(data_error(ZIP_ER_INCONS));
  if (crc_ != expected_crc_) return fail(data_error(ZIP_ER_CRC));
  return {};
}

}  // namespace kivo

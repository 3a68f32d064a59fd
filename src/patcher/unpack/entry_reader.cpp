#include "patcher/unpack/entry_reader.hpp"

#include <fmt/format.h>

#include "patcher/unpack/archive_source.hpp"
#include "patcher/unpack/entry_label.hpp"

namespace kivo {
namespace {

// Compressed bytes handed to the inflater per refill.
constexpr size_t kInputBlock = 262144;
// libzip words damaged deflate data by zlib's code for it (Z_DATA_ERROR): "Zlib error: data error".
constexpr int kZlibDataError = -3;

// The names APPNOTE.TXT gives the compression methods a package might carry.
std::string_view method_name(uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 1: return "shrunk";
    case 6: return "imploded";
    case 8: return "deflate";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 98: return "PPMd";
    default: return "unknown";
  }
}

// What libzip could not open about the entry, when that is its method.
std::string open_detail(zip_t* archive, const zip_stat_t& stat) {
  switch (zip_error_code_zip(zip_get_error(archive))) {
    case ZIP_ER_COMPNOTSUPP:
      return (stat.valid & ZIP_STAT_COMP_METHOD)
                 ? fmt::format("method {}: {}", stat.comp_method, method_name(stat.comp_method))
                 : std::string();
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
      return (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) ? fmt::format("encryption method {}", stat.encryption_method)
                                                        : std::string();
    default:
      return {};
  }
}

}  // namespace

Result<std::unique_ptr<EntryReader>> EntryReader::open(zip_t* archive, zip_uint64_t index, std::string_view label) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(about_entry(archive_error(archive), label));
  constexpr auto kNeeded = ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC | ZIP_STAT_SIZE;
  const bool inflating = (stat.valid & kNeeded) == kNeeded && stat.comp_method == ZIP_CM_DEFLATE &&
                         stat.encryption_method == ZIP_EM_NONE;
  zip_file_t* file = zip_fopen_index(archive, index, inflating ? ZIP_FL_COMPRESSED : 0);
  if (!file) return fail(about_entry(archive_error(archive), label, open_detail(archive, stat)));
  std::unique_ptr<EntryReader> reader(new EntryReader(file, inflating, stat.crc, stat.size));
  if (inflating) {
    isal_inflate_init(&reader->stream_);
    reader->stream_.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 zip and gzip share
  }
  return reader;
}

EntryReader::EntryReader(zip_file_t* file, bool inflating, uint32_t crc, uint64_t size)
    : file_(file), inflating_(inflating), expected_crc_(crc), expected_size_(size),
      input_(inflating ? kInputBlock : 0) {}

EntryReader::~EntryReader() { zip_fclose(file_); }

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
    // libzip compares the length with the declared size only at the entry's end, after everything
    // longer has been handed out (and written).
    produced_ += static_cast<uint64_t>(got);
    if (produced_ > expected_size_) return fail(data_error(ZIP_ER_INCONS));
    // An entry stored with no bytes at all is handed out as empty, its declared size and CRC-32 never
    // compared (the CRC-32 of nothing is 0); libzip checks every other stored entry itself at its end.
    if (got == 0 && !out.empty()) {
      if (produced_ != expected_size_) return fail(data_error(ZIP_ER_INCONS));
      if (produced_ == 0 && expected_crc_ != 0) return fail(data_error(ZIP_ER_CRC));
    }
    return static_cast<size_t>(got);
  }
  if (ended_ || out.empty()) return 0;
  return inflate_into(out);
}

Result<size_t> EntryReader::inflate_into(std::span<std::byte> out) {
  stream_.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream_.avail_out = static_cast<uint32_t>(out.size());
  while (stream_.avail_out > 0 && !ended_) {
    if (stream_.avail_in == 0 && !input_ended_) {
      zip_int64_t got = zip_fread(file_, input_.data(), input_.size());
      if (got < 0) return fail(LauncherError::io(zip_error_strerror(zip_file_get_error(file_))));
      input_ended_ = got == 0;
      stream_.next_in = reinterpret_cast<uint8_t*>(input_.data());
      stream_.avail_in = static_cast<uint32_t>(got);
    }
    const uint32_t room = stream_.avail_out;
    if (isal_inflate(&stream_) != ISAL_DECOMP_OK) return fail(data_error(ZIP_ER_ZLIB, kZlibDataError));
    ended_ = stream_.block_state == ISAL_BLOCK_FINISH;
    // With every compressed byte consumed, an unfinished stream that produced nothing more never will.
    if (!ended_ && input_ended_ && stream_.avail_in == 0 && stream_.avail_out == room)
      return fail(data_error(ZIP_ER_EOF));
  }
  const size_t length = out.size() - stream_.avail_out;
  produced_ += length;
  if (produced_ > expected_size_) return fail(data_error(ZIP_ER_INCONS));
  if (ended_) {
    if (auto checked = check_end(); !checked) return fail(checked.error());
  }
  return length;
}

Status EntryReader::check_end() const {
  if (produced_ != expected_size_) return fail(data_error(ZIP_ER_INCONS));
  if (stream_.crc != expected_crc_) return fail(data_error(ZIP_ER_CRC));
  return {};
}

}  // namespace kivo

#pragma once
#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"

namespace kivo {

// The uncompressed bytes of one archive entry, with the checks of a decompressing reader: damaged data,
// a CRC-32 that differs from the central directory's, and a size other than the declared one are read
// errors (Io), and no byte past the declared size is ever handed out. Deflated entries are inflated here
// from their raw bytes in large blocks with ISA-L, whose inflater and CRC-32 run at about twice zlib's
// speed (libzip also fed zlib only 8 KiB at a time, which copied every inflated byte once more through
// zlib's window). Other entries (stored ones) are read through libzip as they are. One reader belongs to
// one thread.
class EntryReader {
 public:
  // Zip when the entry cannot be opened, naming the entry by `label` (and a compression or encryption
  // method that libzip does not support).
  static Result<std::unique_ptr<EntryReader>> open(zip_t* archive, zip_uint64_t index, std::string_view label);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Up to `out.size()` bytes; 0 once the entry has ended and passed its checks.
  Result<size_t> read(std::span<std::byte> out);

 private:
  EntryReader(zip_file_t* file, bool inflating, uint32_t crc, uint64_t size);
  Result<size_t> inflate_into(std::span<std::byte> out);
  Status check_end() const;
  LauncherError data_error(int zip_code, int system_code = 0) const;

  zip_file_t* file_;
  bool inflating_;
  uint32_t expected_crc_;
  uint64_t expected_size_;
  inflate_state stream_{};
  std::vector<std::byte> input_;
  bool input_ended_ = false;
  bool ended_ = false;
  uint64_t produced_ = 0;
};

}  // namespace kivo

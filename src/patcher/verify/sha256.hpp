#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"

namespace kivo {

// Incremental SHA-256 (OpenSSL EVP, which uses the processor's SHA instructions when present).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  // 64 lower-case hex digits; the object is spent afterwards.
  std::string finish_hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// True when both digests have the same length and are equal ignoring ASCII case.
bool hashes_match(std::string_view a, std::string_view b);

// Reads a file in 1 MiB blocks into a digest. After every block `after_read(bytes so far)` is asked
// whether to go on; answering false stops the read with Cancelled. Open and read failures are Io, and so
// is a file cut shorter while it is read. The blocks are copied out of the page cache with pread(), never
// hashed where the file is mapped: on the virtual machines this runs on a mapping's page-table work costs
// more than the copy, and its unmapping interrupts every other thread of the process that hashes too.
// `ahead`: a second thread copies the next block out of the page cache while the current one is hashed,
// for a hash that has a core to itself (not one of several hashing at once).
inline constexpr size_t kHashReadSize = 1048576;
using HashReadObserver = std::function<bool(uint64_t bytes_so_far)>;
Result<std::string> sha256_file(const std::filesystem::path& path, const HashReadObserver& after_read,
                                bool ahead = false);
// The same over a file the caller opened for reading, from its first byte; the caller keeps `fd`.
Result<std::string> sha256_open_file(int fd, const HashReadObserver& after_read, bool ahead = false);

}  // namespace kivo

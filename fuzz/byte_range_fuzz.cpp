// The devservice's Range header parser. Input: 8 bytes of file size, then the header. A served range
// always lies inside the file, and a range written back as a header resolves to itself.
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "byte_range.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo::devservice;
using kivo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t file_size = 0;
  std::memcpy(&file_size, data, 8);
  const std::string header(reinterpret_cast<const char*>(data) + 8, size - 8);
  auto resolved = resolve_range(header, file_size);
  if (!std::holds_alternative<ByteRange>(resolved)) return 0;
  const auto range = std::get<ByteRange>(resolved);
  require(range.first <= range.last && range.last < file_size, "a served range lies inside the file");
  require(range.length() >= 1 && range.length() <= file_size, "a served range holds 1 to size bytes");
  auto again = resolve_range(fmt::format("bytes={}-{}", range.first, range.last), file_size);
  require(std::holds_alternative<ByteRange>(again), "a served range written back is served");
  const auto same = std::get<ByteRange>(again);
  require(same.first == range.first && same.last == range.last, "a served range written back is itself");
  return 0;
}

// A package's bytes, opened as a ZIP and planned exactly as the unpacker plans it, then every entry the
// plan allows read through the same entry reader (into memory). Planned names never leave the folder and
// never held a NUL in the directory's own bytes, refusals stop the plan where they stand, and a reader
// hands out no byte past the declared size: what reads to the end is the declared size with the declared
// CRC-32.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "patcher/unpack/archive_source.hpp"
#include "patcher/unpack/enclosed_name.hpp"
#include "patcher/unpack/entry_plan.hpp"
#include "patcher/unpack/entry_reader.hpp"
#include "patcher/unpack/raw_entry_names.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

namespace {

bool is_plain_relative(std::string_view name) {
  if (name.starts_with('/') || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  for (size_t start = 0; start <= name.size();) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(start, end - start);
    if ((part.empty() && !name.empty()) || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

void check_plan(const PackagePlan& plan) {
  size_t first_refusal = plan.entries.size();
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const EntryPlan& entry = plan.entries[i];
    if (entry.refusal) {
      require(entry.name.empty(), "a refused entry has no target");
      if (first_refusal == plan.entries.size()) first_refusal = i;
      continue;
    }
    require(is_plain_relative(entry.name), "a planned name is a plain relative path");
    require(enclosed_name(entry.name) == entry.name, "a planned name is already enclosed");
  }
  require(plan.writable == first_refusal, "the writable entries end at the first refusal");
}

// Reads one entry to its end; checks the declared size and CRC-32 when the reader says it has ended.
void read_entry(zip_t* archive, zip_uint64_t index, std::vector<std::byte>& buffer) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return;
  auto reader = EntryReader::open(archive, index, stat.name ? stat.name : "");
  if (!reader) return;
  uint64_t total = 0;
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    auto got = (*reader)->read(buffer);
    if (!got) return;
    if (*got == 0) break;
    total += *got;
    require(!(stat.valid & ZIP_STAT_SIZE) || total <= stat.size, "no byte past the declared size is handed out");
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(*got));
  }
  if (stat.valid & ZIP_STAT_SIZE) require(total == stat.size, "an entry read to its end has its declared size");
  if (stat.valid & ZIP_STAT_CRC) require(crc == stat.crc, "an entry read to its end has its declared CRC-32");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int memory_file = ::memfd_create("package.zip", MFD_CLOEXEC);
  static const std::string package = "/proc/self/fd/" + std::to_string(memory_file);
  require(::ftruncate(memory_file, 0) == 0 && ::pwrite(memory_file, data, size, 0) == static_cast<ssize_t>(size),
          "the harness writes the package");

  auto archive = open_archive(package);
  if (!archive) {
    require(archive.error().is(ErrorKind::Zip), "a package that does not open is a Zip error");
    return 0;
  }
  auto plan = plan_package(archive->get(), package);
  if (!plan) return 0;
  require(plan->entries.size() == static_cast<size_t>(zip_get_num_entries(archive->get(), 0)),
          "the plan has one entry per central-directory record");
  check_plan(*plan);
  if (const auto raw = raw_entry_names(package, archive->get())) {
    require(raw->size() == plan->entries.size(), "the directory's own names are one per entry");
    for (size_t i = 0; i < raw->size(); ++i)
      require(plan->entries[i].refusal || (*raw)[i].find('\0') == std::string::npos, "a name with a NUL is refused");
  }

  static std::vector<std::byte> buffer(65536);
  for (size_t i = 0; i < plan->writable; ++i) read_entry(archive->get(), i, buffer);
  return 0;
}

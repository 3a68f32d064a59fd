#include "patcher/unpack/package_unpack.hpp"

#include <algorithm>
#include <vector>

#include "common/ordered_steps.hpp"
#include "patcher/unpack/archive_source.hpp"
#include "patcher/disk_space_check.hpp"
#include "patcher/unpack/entry_extraction.hpp"
#include "patcher/unpack/entry_plan.hpp"
#include "patcher/unpack/unpack_reporter.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// 64 KiB keeps the inflated block in the processor's cache until write() copies it out; 256 KiB
// blocks made extraction about a quarter slower.
constexpr size_t kCopyBufferSize = 65536;

// One archive handle per thread (libzip handles are not shared between threads): `first` and as many
// more as `wanted`. A package that opened once but not again leaves fewer threads, not a failure.
std::vector<Archive> archives_for(Archive first, const fs::path& package, const FinalBytes& final_bytes,
                                  size_t wanted) {
  std::vector<Archive> archives;
  archives.push_back(std::move(first));
  while (archives.size() < wanted) {
    auto more = open_archive(package, final_bytes);
    if (!more) break;
    archives.push_back(std::move(*more));
  }
  return archives;
}

// The first `count` entries, those that take longest first.
std::vector<size_t> longest_first(const std::vector<EntryPlan>& entries, size_t count) {
  std::vector<uint64_t> work(count);
  for (size_t i = 0; i < count; ++i) work[i] = entries[i].work;
  return largest_first(work);
}

// What sets an unpacking of a package that is still arriving apart: its reads wait for their bytes,
// and its events wait for their phase.
struct Arrival {
  FinalBytes final_bytes;
  UnpackEventGate* gate = nullptr;
};

Status unpack(const JobReporter& job, const DiskSpaceQuery* disk, const fs::path& package, const fs::path& destination,
              const std::atomic<bool>& cancel, const Arrival& arrival) {
  auto archive = open_archive(package, arrival.final_bytes);
  if (!archive) return fail(archive.error());
  auto plan = plan_package(archive->get(), package);
  if (!plan) return fail(plan.error());
  // The central directory tells the whole unpacked size before anything is written: a package that
  // cannot fit must not fill the volume first (each entry is held to its declared size while reading).
  if (disk)
    if (auto room = check_disk_space(*disk, destination, plan->bytes_total); !room) return room;
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(LauncherError::io(ec));

  // Entries after the first refused one are never started; the refused one fails as its own step, so
  // every entry before it is written first, as in a plain loop.
  const size_t entries = plan->entries.size();
  const size_t steps_total = std::min(entries, plan->writable + 1);
  // Entries that share a path are written by one thread in archive order, so the later one wins.
  const size_t wanted = plan->targets_overlap ? 1 : std::min(file_workers(), steps_total);
  const auto archives = archives_for(std::move(*archive), package, arrival.final_bytes, wanted);
  // Entries of an arriving package are taken in the order their bytes arrive.
  const bool longest_first_pays = archives.size() > 1 && !arrival.final_bytes;
  OrderedSteps steps(steps_total, longest_first_pays ? longest_first(plan->entries, steps_total) : std::vector<size_t>{});
  UnpackReporter reporter(job, entries, plan->bytes_total, steps, arrival.gate);
  const EntryExtraction extraction(destination, plan->entries, cancel, steps, reporter);
  std::vector<std::vector<std::byte>> buffers(archives.size(), std::vector<std::byte>(kCopyBufferSize));
  auto outcome = steps.run(archives.size(), [&](size_t worker, size_t index) -> Result<bool> {
    auto done = extraction.extract(archives[worker].get(), index, buffers[worker]);
    if (!done) return fail(done.error());
    return false;
  });
  if (!outcome) return fail(outcome.error());
  if (entries > 0) reporter.finish(plan->entries.back().name);
  return {};
}

}  // namespace

Status unpack_package(const JobReporter& reporter, const DiskSpaceQuery* disk, const fs::path& package,
                      const fs::path& destination, const std::atomic<bool>& cancel) {
  return unpack(reporter, disk, package, destination, cancel, {});
}

Status unpack_arriving_package(const JobReporter& reporter, const DiskSpaceQuery* disk, const fs::path& package,
                               const fs::path& destination, const std::atomic<bool>& cancel,
                               const FinalBytes& final_bytes, UnpackEventGate& gate) {
  return unpack(reporter, disk, package, destination, cancel, {final_bytes, &gate});
}

}  // namespace kivo

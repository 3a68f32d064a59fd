#include "patcher/download/parallel_download.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "patcher/download/chunk_transfers.hpp"
#include "patcher/download/disk_room.hpp"
#include "patcher/download/download_failures.hpp"
#include "patcher/download/resume_state.hpp"
#include "patcher/download/speed_estimate.hpp"

namespace kivo {
namespace {

// Runs a file task; an exception thrown by it becomes the error built by `crashed`.
template <class F, class OnCrash>
auto guarded(F&& task, OnCrash&& crashed) -> decltype(task()) {
  try {
    return task();
  } catch (const std::exception& e) {
    return fail(crashed(e.what()));
  }
}

// Sizes the part file to the total. A failed allocation leaves neither the file nor its state, so no
// blocks stay reserved for a download that cannot go on.
Status preallocate(const std::filesystem::path& part, uint64_t total) {
  auto allocated = guarded(
      [&]() -> Status {
        auto file = PartFile::open(part, PartFile::Mode::CreateEmpty);
        if (!file) return fail(file.error());
        return file->allocate(total);
      },
      [](const char* what) { return LauncherError::other(fmt::format("Pre-allocate join error: {}", what)); });
  if (!allocated) {
    ::unlink(part.c_str());  // a file only: whatever else stands at the name is not ours to remove
    delete_resume_state(part);
  }
  return allocated;
}

// A part file of the total length with a matching resume state continues where it stopped; anything
// else starts every chunk afresh (a part file of the wrong length is emptied and sized first).
Result<ChunkMap> prepare_chunk_map(const DownloadCall& call, uint64_t total) {
  const auto& part = call.request.part_path;
  const uint64_t chunk_size = call.tuning.chunk_size;
  const auto length = part_file_length(part);
  const bool sized = length == total;
  if (sized)
    if (auto resumed = load_resume_state(part, total, chunk_size)) return std::move(*resumed);
  auto fresh = ChunkMap::all_missing(total, chunk_size);
  if (!fresh) return fail(LauncherError::other("the file cannot be split into chunks"));
  // A host may claim any total when the catalogue gives no size: a volume too small for it is refused
  // before anything is written.
  if (!sized && call.disk_space)
    if (auto room = ensure_disk_room(*call.disk_space, part.parent_path(), total, length.value_or(0)); !room)
      return fail(room.error());
  // The state goes first: a pre-allocated file is all zeros, and only the state beside it tells the
  // sequential mode that those zeros were never downloaded.
  if (auto saved = save_resume_state(*fresh, resume_state_path(part)); !saved) return fail(saved.error());
  if (!sized)
    if (auto allocated = preallocate(part, total); !allocated) return fail(allocated.error());
  return std::move(*fresh);
}

Result<DownloadedPackage> finish_complete(const DownloadCall& call, ParallelRun& run) {
  auto synced = guarded([&] { return run.file.sync(); },
                        [](const char* what) { return LauncherError::other(fmt::format("Sync join error: {}", what)); });
  if (!synced) return fail(synced.error());
  // The state, every chunk marked, stays until the package is consumed: a crash while it is being
  // checked or unpacked then costs no second download.
  const uint64_t total = run.total();
  DownloadedPackage done{total, run.hasher ? run.hasher->finish(total) : std::nullopt};
  DownloadProgress last{total, total, 100.0, 0.0, uint64_t{0}};
  call.report(last);
  return done;
}

// The missing chunks in the order they are fetched: ascending, except that when someone reads the package
// as it arrives, the chunks holding its last bytes come first (a ZIP archive is read from its end).
std::deque<PendingChunk> fetch_order(const ChunkMap& map, bool tail_first) {
  constexpr uint64_t kTailBytes = 2 << 20;  // more than a ZIP's end record and the central directory of most
  std::deque<PendingChunk> pending;
  for (uint32_t chunk : map.missing_chunks()) {
    if (tail_first && map.last_byte(chunk) + kTailBytes >= map.total_size())
      pending.push_front(PendingChunk{chunk, 0});  // the very last chunk ends up first
    else
      pending.push_back(PendingChunk{chunk, 0});
  }
  return pending;
}

}  // namespace

Result<DownloadedPackage> download_parallel(const DownloadCall& call, uint64_t total) {
  auto map = prepare_chunk_map(call, total);
  if (!map) return fail(map.error());
  if (map->all_complete()) return DownloadedPackage{total, std::nullopt};
  auto pending = fetch_order(*map, call.request.arriving != nullptr);
  auto file = PartFile::open(call.request.part_path, PartFile::Mode::ExistingChunks);
  if (!file) return fail(file.error());

  ParallelRun run(call, std::move(*map), std::move(*file));
  if (call.hashing) {
    run.hasher = std::make_unique<PrefixHasher>(call.request.part_path, *call.flags.cancel);
    run.hasher->advance_to(run.map.leading_complete_bytes());  // a resumed file's recorded start first
  }
  if (call.request.arriving) call.request.arriving->begin(run.map);
  const auto connections = static_cast<uint32_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(pending.size(), call.tuning.max_connections)));
  run_chunk_transfers(run, std::move(pending), connections, resume_state_path(call.request.part_path));

  if (call.cancelled()) return fail(LauncherError::cancelled());
  if (auto error = run.first_error()) return fail(*error);
  bool complete = false;
  {
    std::lock_guard lock(run.map_mutex);
    complete = run.map.all_complete();
  }
  if (complete) return finish_complete(call, run);
  return fail(download_incomplete(run.committed, total));
}

}  // namespace kivo

#include "patcher/download/parallel_download.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "patcher/download/chunk_transfers.hpp"
#include "patcher/download/disk_room.hpp"
#include "patcher/download/download_failures.hpp"
#include "patcher/download/inflight_record.hpp"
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
    delete_download_records(part);
  }
  return allocated;
}

// Sizes a file that already holds the package's first bytes to the total, keeping them.
Status extend(const std::filesystem::path& part, uint64_t total) {
  return guarded(
      [&]() -> Status {
        auto file = PartFile::open(part, PartFile::Mode::ExistingChunks);
        if (!file) return fail(file.error());
        return file->allocate(total);
      },
      [](const char* what) { return LauncherError::other(fmt::format("Pre-allocate join error: {}", what)); });
}

// What a part file holds when a parallel run begins: its recorded chunks, and what was written of the
// chunks in flight.
struct Holding {
  ChunkMap map;
  std::map<uint32_t, InflightRun> runs;
};

// The in-flight runs of a resumed file, with every run that reached its chunk's end recorded as the
// complete chunk it is (a run ended between its last write and recording it).
Result<Holding> resume_holding(const std::filesystem::path& part, ChunkMap map) {
  std::map<uint32_t, InflightRun> runs;
  if (auto inflight = read_inflight_record(part)) runs = usable_runs(*inflight, part, map);
  bool completed = false;
  for (auto it = runs.begin(); it != runs.end();) {
    if (it->second.written != map.length(it->first)) {
      ++it;
      continue;
    }
    map.mark_complete(it->first);
    it = runs.erase(it);
    completed = true;
  }
  if (completed)
    if (auto saved = save_resume_state(map, resume_state_path(part)); !saved) return fail(saved.error());
  return Holding{std::move(map), std::move(runs)};
}

// A file shorter than the total that no parallel run sized is what a sequential stream wrote: its bytes
// are the package's from the start. Its whole chunks are recorded and the rest of it becomes the run of
// the chunk it ends in, so the parallel transfers continue after it. Nothing when the file is no such
// prefix: longer than the total, or beside a state that records chunks past its end.
std::optional<Holding> adopt_prefix(const std::filesystem::path& part, uint64_t length, uint64_t total,
                                    uint64_t chunk_size) {
  if (length == 0 || length >= total) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::exists(resume_state_path(part), ec)) {
    const auto state = load_resume_state(part, total, chunk_size);
    if (!state) return std::nullopt;
    for (uint32_t chunk = 0; chunk < state->chunk_count(); ++chunk)
      if (state->is_complete(chunk) && state->last_byte(chunk) >= length) return std::nullopt;
  }
  auto map = ChunkMap::all_missing(total, chunk_size);
  if (!map) return std::nullopt;
  Holding holding{std::move(*map), {}};
  for (uint32_t chunk = 0; chunk < holding.map.chunk_count() && holding.map.last_byte(chunk) < length; ++chunk)
    holding.map.mark_complete(chunk);
  const auto partial = static_cast<uint32_t>(length / chunk_size);
  if (const uint64_t written = length - holding.map.first_byte(partial); written > 0) {
    auto run = read_back_run(part, holding.map.first_byte(partial), written);
    if (!run) return std::nullopt;
    holding.runs.emplace(partial, *run);
  }
  return holding;
}

// A part file of the total length with a matching resume state continues where it stopped, with what
// its in-flight record adds; a sequential stream's prefix is kept and continued; anything else starts
// every chunk afresh (a part file of the wrong length is emptied and sized first).
Result<Holding> prepare_holding(const DownloadCall& call, uint64_t total) {
  const auto& part = call.request.part_path;
  const uint64_t chunk_size = call.tuning.chunk_size;
  const auto length = part_file_length(part);
  const bool sized = length == total;
  if (sized)
    if (auto resumed = load_resume_state(part, total, chunk_size)) return resume_holding(part, std::move(*resumed));
  std::optional<Holding> holding = length ? adopt_prefix(part, *length, total, chunk_size) : std::nullopt;
  const bool adopted = holding.has_value();
  if (!adopted) {
    auto fresh = ChunkMap::all_missing(total, chunk_size);
    if (!fresh) return fail(LauncherError::other("the file cannot be split into chunks"));
    holding.emplace(Holding{std::move(*fresh), {}});
  }
  // A host may claim any total when the catalogue gives no size: a volume too small for it is refused
  // before anything is written.
  if (!sized && call.disk_space)
    if (auto room = ensure_disk_room(*call.disk_space, part.parent_path(), total, length.value_or(0)); !room)
      return fail(room.error());
  // The state goes first: a sized file holds zeros where nothing was downloaded, and only the state
  // beside it tells any later run that those zeros were never downloaded.
  if (auto saved = save_resume_state(holding->map, resume_state_path(part)); !saved) return fail(saved.error());
  (void)save_inflight_record(
      InflightRecord{total, chunk_size, call.request.package_digest.value_or(""), holding->runs}, part);
  if (!sized)
    if (auto allocated = adopted ? extend(part, total) : preallocate(part, total); !allocated)
      return fail(allocated.error());
  return std::move(*holding);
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
  auto holding = prepare_holding(call, total);
  if (!holding) return fail(holding.error());
  if (holding->map.all_complete()) return DownloadedPackage{total, std::nullopt};
  auto pending = fetch_order(holding->map, call.request.arriving != nullptr);
  auto file = PartFile::open(call.request.part_path, PartFile::Mode::ExistingChunks);
  if (!file) return fail(file.error());

  ParallelRun run(call, std::move(holding->map), std::move(*file), std::move(holding->runs));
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

#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>

#include "patcher/download/parallel_run.hpp"

namespace kivo {

struct PendingChunk {
  uint32_t chunk;
  uint32_t attempt;  // retries made so far
};

// Fetches the pending chunks over at most `connections` transfers driven by one libcurl multi handle
// on the calling thread, each piece handed as it arrives to a writer thread, which writes it into the
// part file and records finished chunks in the resume-state file at `state_path`. Also watches the job's flags (cancel → stop; pause → in-flight
// chunks dropped and queued again at the front) and reports progress. Returns when every transfer
// slot has ended; the outcome is in `run` (first error, completion map, counters).
void run_chunk_transfers(ParallelRun& run, std::deque<PendingChunk> pending, uint32_t connections,
                         const std::filesystem::path& state_path);

}  // namespace kivo

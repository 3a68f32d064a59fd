#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>

#include "patcher/download/parallel_run.hpp"
#include "patcher/download/transfer_slot.hpp"

namespace kivo {

// Fetches the pending chunks over at most `connections` transfers driven by one libcurl multi handle
// on the calling thread, each piece handed as it arrives to a writer thread, which writes it into the
// part file and records finished chunks in the resume-state file at `state_path`. A transfer asks for a
// run of consecutive chunks from the first byte it does not have yet, so a transfer that fails, pauses or
// is moved to another host is continued where it stopped, never fetched again. Spreads the transfers over
// the call's hosts and leaves a host that refuses, stalls or cuts its bodies short while another remains.
// Waits for the network (without spending retries) when nothing comes and requests cannot connect, and
// makes every connection afresh when the system says the network came back or the machine woke up.
// Also watches the job's flags (cancel → stop; pause → transfers dropped, their chunks queued again at
// the front) and reports progress. Returns when every transfer slot has ended; the outcome is in `run`
// (first error, completion map, counters).
void run_chunk_transfers(ParallelRun& run, std::deque<PendingChunk> pending, uint32_t connections,
                         const std::filesystem::path& state_path);

}  // namespace kivo

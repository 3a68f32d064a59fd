#pragma once
#include <cstdint>

#include "patcher/download/download_call.hpp"

namespace kivo {

// Fetches the file as one stream appended to the partial file, resuming with an open-ended range.
// Retries transient failures with the back-off schedule (at most 8 in a row and 24 in all; a failed
// stream that still moved the file on by more than 1 MiB resets the run of consecutive failures),
// restarts from zero when the server answers a resume with the whole file (at most 3 times) or refuses
// the range once (416). Pausing keeps the connection open and stops reading. With `call.hashing`, the
// digest comes with the file when a stream of this call wrote into it.
Result<DownloadedPackage> download_sequential(const DownloadCall& call);

}  // namespace kivo

#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "patcher/download/download_call.hpp"

namespace kivo {

// Asks for the first byte to learn whether the server serves ranges and how large the file is.
// Returns the total when the file should be fetched in parallel chunks, nothing for the sequential
// mode; fails only on cancel, 401/403 (Unauthorized) and 404. At most 3 retries for transport failures
// and transient statuses together.
Result<std::optional<uint64_t>> probe_parallel_total(const DownloadCall& call);

// The total of a "bytes 0-0/TOTAL" Content-Range value: nothing when the value holds a byte that is
// neither visible ASCII nor a tab, has no '/', or its total is not an unsigned decimal (a leading '+'
// is allowed, "*" is not).
std::optional<uint64_t> content_range_total(std::string_view value);

// The first byte of a "bytes FIRST-LAST/TOTAL" Content-Range value; nothing when it is not of that form.
std::optional<uint64_t> content_range_start(std::string_view value);

}  // namespace kivo

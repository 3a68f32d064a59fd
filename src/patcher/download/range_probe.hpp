#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "patcher/download/download_call.hpp"

namespace kivo {

// Asks the hosts in turn for the first byte, to learn whether they serve ranges and how large the file
// is. Returns the total when the file should be fetched in parallel chunks, nothing for the sequential
// mode; fails on cancel, on 401/403 (Unauthorized) and 404 from the last host left, and with Network when
// no host could be reached for the link watch's give-up time while the system said it had a network.
// Transient statuses are retried at most 3 times; hosts that cannot be reached are waited for (the
// job shows it waits) without counting, or, when an earlier run recorded chunks for `recorded_total`,
// not waited for at all: the parallel transfers continue with that total and wait themselves.
Result<std::optional<uint64_t>> probe_parallel_total(const DownloadCall& call, std::optional<uint64_t> recorded_total);

// The total of a "bytes 0-0/TOTAL" Content-Range value: nothing when the value holds a byte that is
// neither visible ASCII nor a tab, has no '/', or its total is not an unsigned decimal (a leading '+'
// is allowed, "*" is not).
std::optional<uint64_t> content_range_total(std::string_view value);

// The first byte of a "bytes FIRST-LAST/TOTAL" Content-Range value; nothing when it is not of that form.
std::optional<uint64_t> content_range_start(std::string_view value);

}  // namespace kivo

/*
 * Ends the process with SIGKILL when one chosen point has been reached often enough. The first
 * call to kill_point parses the environment variable into a function-local static; later calls
 * compare their point with it and count matches in one atomic shared by all threads.
 */
#include "common/kill_point.hpp"

#ifndef KIVO_RELEASE_BUILD
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kivo {
namespace {

struct KillTarget {
  std::string name;  // empty: no kill planned
  uint64_t on_hit = 1;
};

KillTarget read_target() {
  const char* value = std::getenv("KIVO_TEST_KILL_AT");
  if (!value) return {};
  KillTarget target{value};
  // A trailing ":N" counts hits; a name may itself hold colons only before it.
  if (auto colon = target.name.rfind(':'); colon != std::string::npos) {
    const std::string_view digits = std::string_view(target.name).substr(colon + 1);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // "a:3" becomes name "a" with on_hit 3. A tail that is not wholly a positive number, as in
    // "a:b" or "a:0", stays part of the name.
    if (ec == std::errc() && end == digits.data() + digits.size() && n > 0) {
      target.on_hit = n;
      target.name.resize(colon);
    }
  }
  return target;
}

bool names(const std::string& wanted, std::string_view point, std::string_view detail) {
  if (detail.empty() || wanted.size() == point.size()) return wanted == point;
  // Checking the total length first keeps wanted[point.size()] in range.
  return wanted.size() == point.size() + 1 + detail.size() && std::string_view(wanted).starts_with(point) &&
         wanted[point.size()] == '/' && std::string_view(wanted).ends_with(detail);
}

}  // namespace

void kill_point(std::string_view point, std::string_view detail) {
  static const KillTarget target = read_target();
  static std::atomic<uint64_t> hits{0};
  if (target.name.empty() || !names(target.name, point, detail)) return;
  // fetch_add returns the count before this hit, so exactly one thread sees the N-th.
  if (hits.fetch_add(1) + 1 == target.on_hit) ::kill(::getpid(), SIGKILL);
}

}  // namespace kivo
#endif

/*
 * Keeps two separate mutex-guarded lists: faults still to be applied and requests already
 * recorded. A fault passes from add() to take(), which goes through the list in insertion order,
 * filters by method and then by matches_pattern(), and spends one use of the first hit.
 */
#include "fault_plan.hpp"

namespace kivo::devservice {

bool matches_pattern(std::string_view pattern, std::string_view path) {
  // Iterative wildcard match: remember the last '*' and retry from one character further on a mismatch.
  size_t p = 0, s = 0, star = std::string_view::npos, star_s = 0;
  // Example: "a*bc" on "abbc" first tries the star as empty, fails at the second 'b', then lets
  // the star take one 'b' and matches.
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_s = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void FaultPlan::add(Fault fault) {
  if (fault.times == 0u) return;  // a fault with no uses would never apply
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FaultPlan::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultPlan::take(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // An empty method stands for any method.
    if (!it->method.empty() && it->method != method) continue;
    if (!matches_pattern(it->path_pattern, path)) continue;
    // Copied before the count drops, since erase() would destroy the element; the caller sees the
    // count from before this use.
    Fault taken = *it;
    if (it->times && --*it->times == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

void RequestLog::record(LoggedRequest entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<LoggedRequest> RequestLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace kivo::devservice

#pragma once
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "devservice/dev_service.hpp"

namespace kivo::devservice {

// '*' matches any run of characters (also none); everything else matches itself.
bool matches_pattern(std::string_view pattern, std::string_view path);

// The faults tests planned, consumed as requests arrive.
class FaultPlan {
 public:
  void add(Fault fault);
  void clear();
  // The first fault with uses left that matches; one use is taken.
  std::optional<Fault> take(std::string_view method, std::string_view path);

 private:
  std::mutex mutex_;
  std::vector<Fault> faults_;
};

class RequestLog {
 public:
  void record(LoggedRequest entry);
  std::vector<LoggedRequest> entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedRequest> entries_;
};

}  // namespace kivo::devservice

#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kivo {

struct DiskSpace {
  uint64_t free_bytes = 0;   // available to the calling user
  uint64_t total_bytes = 0;  // size of the volume
};

// The free-space query of the volume holding a path (statvfs on Linux). Tests hand in other figures.
class DiskSpaceQuery {
 public:
  virtual ~DiskSpaceQuery() = default;
  virtual std::optional<DiskSpace> query(const std::filesystem::path& existing_path) const = 0;
};

class StatvfsDiskSpace final : public DiskSpaceQuery {
 public:
  std::optional<DiskSpace> query(const std::filesystem::path& existing_path) const override;
};

}  // namespace kivo

#pragma once
#include <zip.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "core/launcher_error.hpp"
#include "patcher/unpack/entry_plan.hpp"

namespace kivo {

class EntryReader;
class OrderedSteps;
class UnpackReporter;

// Writes single entries of one package into the destination folder. Shared by the threads of one
// extraction: each passes its own archive handle and copy buffer; everything else here is read-only.
class EntryExtraction {
 public:
  EntryExtraction(const std::filesystem::path& destination, const std::vector<EntryPlan>& plan,
                  const std::atomic<bool>& cancel, const OrderedSteps& steps, UnpackReporter& reporter)
      : destination_(destination), plan_(plan), cancel_(cancel), steps_(steps), reporter_(reporter) {}

  // Extracts entry `index`: a refused entry fails before anything of it is written; a folder is
  // created; a file is written through `buffer`, stopping within one buffer when the job is cancelled
  // or an earlier entry has failed (then Cancelled, an outcome nobody uses).
  Status extract(zip_t* archive, size_t index, std::span<std::byte> buffer) const;

 private:
  Status write_file(EntryReader& reader, const EntryPlan& entry, size_t index, std::span<std::byte> buffer) const;
  Status copy_data(EntryReader& reader, int fd, const EntryPlan& entry, size_t index, std::span<std::byte> buffer) const;
  bool stopping(size_t index) const;

  std::filesystem::path destination_;
  const std::vector<EntryPlan>& plan_;
  const std::atomic<bool>& cancel_;
  const OrderedSteps& steps_;
  UnpackReporter& reporter_;
};

}  // namespace kivo

/*
 * Extracts one entry of a package at a time, following the plan made beforehand. extract() opens
 * the entry, turns a refused one away, then creates a folder or passes a file to write_file, which
 * opens the target and has copy_data fill it. Cancellation and failures of earlier entries are
 * looked at between these steps and after each buffer. A file that fails midway stays on disk, so
 * clearing the destination is up to the caller.
 */
#include "patcher/unpack/entry_extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/file_io.hpp"
#include "common/kill_point.hpp"
#include "common/ordered_steps.hpp"
#include "common/unique_fd.hpp"
#include "patcher/unpack/entry_label.hpp"
#include "patcher/unpack/entry_reader.hpp"
#include "patcher/unpack/unpack_reporter.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// Another thread may create the same folder at the same moment; create_directories treats a folder
// that appeared meanwhile as created.
Status make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(LauncherError::io(ec));
  return {};
}

}  // namespace

bool EntryExtraction::stopping(size_t index) const { return cancel_.load() || steps_.abandoned(index); }

Status EntryExtraction::extract(zip_t* archive, size_t index, std::span<std::byte> buffer) const {
  if (stopping(index)) return fail(LauncherError::cancelled());
  const EntryPlan& entry = plan_[index];
  auto reader = EntryReader::open(archive, index, entry.label);
  if (!reader) return fail(reader.error());
  // The reader is opened first, so an entry that is refused and also cannot be opened reports the
  // opening error.
  if (entry.refusal) return fail(*entry.refusal);
  auto written = entry.folder ? make_folders(destination_ / entry.name) : write_file(**reader, entry, index, buffer);
  if (!written) {
    // A cancelled entry is not a fault of that entry, so its label is not added.
    if (written.error().is(ErrorKind::Cancelled)) return written;
    return fail(about_entry(written.error(), entry.label));
  }
  kill_point("package.unpack.entry");
  reporter_.entry_done(index, entry.name);
  return {};
}

Status EntryExtraction::write_file(EntryReader& reader, const EntryPlan& entry, size_t index,
                                   std::span<std::byte> buffer) const {
  const fs::path target = destination_ / entry.name;
  if (target.has_parent_path()) {
    // An archive may list a file before its folder, or never list the folder at all.
    if (auto made = make_folders(target.parent_path()); !made) return made;
  }
  // The umask can narrow this mode, and an existing file keeps its old one, hence the fchmod
  // below: a recorded 0100755 has execute bits and gives 0755, 0100644 gives 0644.
  UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return fail(LauncherError::io_errno(errno));
  // Game scripts and native tools arrive with their execute bits; everything else stays 0644.
  if (entry.unix_mode && ::fchmod(file.get(), (*entry.unix_mode & 0111) ? 0755 : 0644) != 0)
    return fail(LauncherError::io_errno(errno));
  if (stopping(index)) return fail(LauncherError::cancelled());
  if (auto copied = copy_data(reader, file.get(), entry, index, buffer); !copied) return copied;
  // Closed by hand because close can report a write error that the destructor could not pass on;
  // release() keeps the descriptor from being closed twice.
  if (::close(file.release()) != 0) return fail(LauncherError::io_errno(errno));
  return {};
}

Status EntryExtraction::copy_data(EntryReader& reader, int fd, const EntryPlan& entry, size_t index,
                                  std::span<std::byte> buffer) const {
  for (;;) {
    auto got = reader.read(buffer);
    if (!got) return fail(got.error());
    if (*got == 0) return {};
    const size_t length = *got;
    if (auto written = write_all(fd, {reinterpret_cast<const char*>(buffer.data()), length}); !written) return written;
    // Counted after the write, so progress covers only bytes handed to the file.
    reporter_.add_bytes(index, length, entry.name);
    if (stopping(index)) return fail(LauncherError::cancelled());
  }
}

}  // namespace kivo

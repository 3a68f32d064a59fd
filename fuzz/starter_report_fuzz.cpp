// The report file of the game starter inside Wine, which the game (a program of the same user) can write
// to as well. Read from memory and from a file it gives the same report; it keeps within its bounds; and
// the starter's exit line, once it ends the report, is the exit code whatever came before it.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/linux/starter_report.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

namespace {

bool same(const StarterReport& a, const StarterReport& b) {
  const bool same_start = a.started.has_value() == b.started.has_value() &&
                          (!a.started || (a.started->pid == b.started->pid && a.started->created == b.started->created));
  return same_start && a.failure == b.failure && a.crash_report == b.crash_report && a.exit_code == b.exit_code &&
         a.gone == b.gone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto report = read_starter_report(text);

  static const int file = ::memfd_create("report", MFD_CLOEXEC);
  require(::ftruncate(file, 0) == 0 && ::pwrite(file, data, size, 0) == static_cast<ssize_t>(size),
          "the harness writes the report");
  require(same(read_starter_report_file(file), report), "the file reads as its bytes do");

  // 256 KiB of crash report and the note on what was not read.
  require(report.crash_report.size() <= 256 * 1024 + 128, "the crash report stays within its bound");
  require(!report.failure || report.failure->size() < 1024, "a failure is one line of the starter's");

  std::string ended(text);
  if (!ended.empty() && ended.back() != '\n') ended += '\n';
  ended += "exited 3221225477\n";
  require(read_starter_report(ended).exit_code == 3221225477u, "no length takes in the exit line that ends the report");
  return 0;
}

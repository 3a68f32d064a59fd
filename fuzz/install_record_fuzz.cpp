// ".kivo-install.json" as it is found in a game folder. A record that reads is written back and reads the
// same; reading never touches the file, whether it reads or not.
#include <string_view>

#include "patcher/install/install_location.hpp"
#include "patcher/install/locate_install.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

namespace {

bool same_record(const InstallRecord& a, const InstallRecord& b) {
  return a.game_id == b.game_id && a.version == b.version && a.exe_path == b.exe_path &&
         a.installed_at == b.installed_at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto folder = fuzz::scratch_folder() / "game";
  fuzz::put_file(install_record_file(folder), text);
  auto record = read_install_record(folder);
  require(fuzz::file_bytes(install_record_file(folder)) == text, "reading leaves the record file as it was");
  require(record.has_value() == parse_install_record(text).has_value(), "the file reads as its text parses");
  if (!record) return 0;
  require(write_install_record(folder, *record).has_value(), "a record that was read can be written");
  auto again = read_install_record(folder);
  require(again && same_record(*record, *again), "a written record reads back the same");
  return 0;
}

// "session.bin": the protected blob of the remembered session. The first byte chooses what the rest is:
// even, the session's JSON, sealed with the real protector as the launcher seals it; odd, the file's raw
// bytes (a blob cut short, altered or made under another key). A session that loads is saved and loads
// the same; a file that does not load is removed and reads as no session, never as an error.
#include <string_view>

#include "auth/session_store.hpp"
#include "platform/linux/aes_gcm_protector.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool sealed = data[0] % 2 == 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const Folders folders = fuzz::scratch_folders();
  static AesGcmDataProtector protector(folders);
  static const auto file = *session_file_path(folders);

  if (sealed) {
    auto blob = protector.protect(rest);
    require(blob.has_value(), "the protector seals any bytes");
    fuzz::put_file(file, *blob);
  } else {
    fuzz::put_file(file, rest);
  }
  auto loaded = load_session(folders, protector);
  require(loaded.has_value(), "a readable session file never fails to load");
  if (!*loaded) {
    require(fuzz::file_bytes(file) == "<missing>", "a session file that does not load is removed");
    if (sealed) {
      auto doc = parse_json(rest);
      require(doc.is_discarded() || !session_from_json(doc), "a sealed session that reads is loaded");
    }
    return 0;
  }
  const Json written = session_to_json(**loaded);
  require(save_session(folders, protector, **loaded).has_value(), "a loaded session can be saved");
  auto again = load_session(folders, protector);
  require(again && *again && session_to_json(**again) == written, "a saved session loads back the same");
  return 0;
}

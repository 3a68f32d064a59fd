#pragma once
#include <atomic>
#include <memory>

#include "common/tuning.hpp"
#include "platform/linux/session_key_file.hpp"
#include "platform/session_key.hpp"

namespace kivo {

// The key in the desktop's keyring (the Secret Service, through libsecret), as one item of the schema
// "com.kivo.client.SessionKey" in the default collection, written as 64 hex digits. Where the
// environment names no session bus (DBUS_SESSION_BUS_ADDRESS, or a "bus" socket in XDG_RUNTIME_DIR) or
// no Secret Service is on it, the file keeps the key as before, silently. Where one answers:
// - a key file found beside it is moved into the keyring (it protected the latest session) and removed;
// - a locked item or collection is unlocked through the desktop's prompt;
// - when the prompt is refused, or the service does not answer within `answer_limit` (the prompt itself
//   may take `prompt_limit`), the file serves instead and one line on standard error says so, once per
//   process.
// Without a key file, a session that cannot reach the keyring (locked, slow, or no bus in this process)
// is not discarded: its key may be there, and it opens once the keyring does.
// Nothing is asked of the bus before the first key is wanted.
class KeyringSessionKey final : public SessionKeySource {
 public:
  KeyringSessionKey(Folders folders, const Tuning& tuning);

  std::expected<std::string, std::string> key_for_protecting() override;
  std::expected<std::string, KeyAbsence> key_for_unprotecting() override;

 private:
  struct Keyring;
  enum class Reach { Absent, Refused, Open };
  // Opens the keyring and settles a key file into it; `kept` is the key it then holds, if any.
  Reach reach(std::unique_ptr<Keyring>& keyring, std::optional<std::string>& kept);
  void say_once(const std::string& why);

  bool session_bus_named() const;

  Folders folders_;
  SessionKeyFile file_;
  std::chrono::milliseconds answer_limit_;
  std::chrono::milliseconds prompt_limit_;
  std::atomic<bool> said_{false};
};

}  // namespace kivo

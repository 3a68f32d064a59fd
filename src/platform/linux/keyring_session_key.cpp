#include "platform/linux/keyring_session_key.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace kivo {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr auto kAnswerLimit = std::chrono::milliseconds(3000);
// Long enough to type a keyring password; a prompt nobody answers gives way to the file.
constexpr auto kPromptLimit = std::chrono::milliseconds(60000);

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "com.kivo.client.SessionKey";
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

std::string hex_of(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  if (hex.size() != 2 * kKeyBytes) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// A cancellable that cancels itself when `limit` passes before it goes: every call to the Secret
// Service is bounded, so a keyring that hangs costs a few seconds, never the launcher.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    try {
      timer_ = std::thread([this, limit] {
        std::unique_lock lock(mutex_);
        if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
          expired_ = true;
          g_cancellable_cancel(cancellable_);
        }
      });
    } catch (const std::system_error&) {
      // Without a thread the call waits for D-Bus's own limit.
    }
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    if (timer_.joinable()) timer_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_; }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool expired_ = false;
  std::thread timer_;
};

struct ErrorGuard {
  GError* error = nullptr;
  ~ErrorGuard() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "no answer"; }
  // No Secret Service on this bus, and none that the bus could start.
  bool no_service() const {
    if (!error) return false;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
      return true;
    if (!g_dbus_error_is_remote_error(error)) return false;
    g_autofree gchar* name = g_dbus_error_get_remote_error(error);
    return g_strcmp0(name, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
           g_strcmp0(name, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0;
  }
};

// Why a bounded call gave nothing: its limit passed, it failed, or (with neither) `otherwise`.
std::string why_not(Deadline& deadline, const ErrorGuard& e, std::chrono::milliseconds limit,
                    std::string_view otherwise = "no answer") {
  if (deadline.expired()) return fmt::format("no answer within {:.1f} s", limit.count() / 1000.0);
  return e.error ? e.text() : std::string(otherwise);
}

constexpr std::string_view kRefusedPrompt = "locked: the unlock prompt was refused";

}  // namespace

struct KeyringSessionKey::Keyring {
  SecretService* service = nullptr;
  std::string refusal;  // why it could not be used, when it could not
  ~Keyring() {
    if (service) g_object_unref(service);
  }

  // The items of the launcher's schema (locked ones too), in a list the caller frees.
  GList* items(std::chrono::milliseconds limit) {
    Deadline deadline(limit);
    ErrorGuard e;
    g_autoptr(GHashTable) attributes = secret_attributes_build(schema(), "application", kAppIdentifier.data(), nullptr);
    GList* found = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, deadline.get(), &e.error);
    if (e.error) refusal = why_not(deadline, e, limit);
    return found;
  }

  bool unlock(GList* items, std::chrono::milliseconds limit) {
    Deadline deadline(limit);
    ErrorGuard e;
    GList* unlocked = nullptr;
    secret_service_unlock_sync(service, items, deadline.get(), &unlocked, &e.error);
    const bool opened = unlocked != nullptr;
    g_list_free_full(unlocked, g_object_unref);
    if (!opened) refusal = why_not(deadline, e, limit, kRefusedPrompt);
    return opened;
  }

  std::optional<std::string> secret_of(SecretItem* item, std::chrono::milliseconds limit) {
    Deadline deadline(limit);
    ErrorGuard e;
    if (!secret_item_load_secret_sync(item, deadline.get(), &e.error)) {
      refusal = why_not(deadline, e, limit);
      return std::nullopt;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return std::nullopt;
    const gchar* text = secret_value_get_text(value);
    auto key = text ? bytes_of_hex(text) : std::nullopt;
    secret_value_unref(value);
    return key;
  }

  // The kept key (unlocking it first); nothing when there is none, or with `refusal` set when the keyring
  // did not let it be read.
  std::optional<std::string> kept(std::chrono::milliseconds answer, std::chrono::milliseconds prompt) {
    GList* found = items(answer);
    if (!found) return std::nullopt;
    std::optional<std::string> key;
    auto* item = SECRET_ITEM(found->data);
    if (!secret_item_get_locked(item) || unlock(found, prompt)) key = secret_of(item, answer);
    g_list_free_full(found, g_object_unref);
    return key;
  }

  // Stores `key`, replacing the launcher's item; a locked collection is unlocked through the prompt.
  bool store(const std::string& key, std::chrono::milliseconds prompt) {
    Deadline deadline(prompt);
    ErrorGuard e;
    const std::string hex = hex_of(key);
    const bool stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Kivo Client session key",
                                                   hex.c_str(), deadline.get(), &e.error, "application",
                                                   kAppIdentifier.data(), nullptr);
    if (!stored) refusal = why_not(deadline, e, prompt, kRefusedPrompt);
    return stored;
  }
};

KeyringSessionKey::KeyringSessionKey(Folders folders, const Tuning& tuning)
    : folders_(folders), file_(std::move(folders)), answer_limit_(tuning.scaled(kAnswerLimit)), prompt_limit_(tuning.scaled(kPromptLimit)) {}

void KeyringSessionKey::say_once(const std::string& why) {
  if (said_.exchange(true)) return;
  std::fprintf(stderr, "%s\n",
               fmt::format("[auth] the desktop keyring cannot keep the session key ({}); it is kept in a file instead", why).c_str());
}

bool KeyringSessionKey::session_bus_named() const {
  if (auto address = folders_.env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return true;
  auto runtime = folders_.env("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && !runtime->empty() && std::filesystem::is_socket(std::filesystem::path(*runtime) / "bus", ec);
}

KeyringSessionKey::Reach KeyringSessionKey::reach(std::unique_ptr<Keyring>& keyring, std::optional<std::string>& kept) {
  keyring = std::make_unique<Keyring>();
  if (!session_bus_named()) return Reach::Absent;
  {
    Deadline deadline(answer_limit_);
    ErrorGuard e;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &e.error);
    if (!bus) return Reach::Absent;  // no session bus: no desktop keyring either
    g_object_unref(bus);
  }
  {
    Deadline deadline(answer_limit_);
    ErrorGuard e;
    keyring->service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &e.error);
    if (!keyring->service) {
      if (e.no_service()) return Reach::Absent;
      say_once(why_not(deadline, e, answer_limit_));
      return Reach::Refused;
    }
  }
  kept = keyring->kept(answer_limit_, prompt_limit_);
  if (!keyring->refusal.empty()) {
    say_once(keyring->refusal);
    return Reach::Refused;
  }
  // A key file left beside the keyring protected the latest session (it is written only while the
  // keyring cannot be used), so it takes the keyring's place.
  if (auto from_file = file_.existing()) {
    if (!keyring->store(*from_file, prompt_limit_)) {
      say_once(keyring->refusal);
      return Reach::Refused;
    }
    file_.remove();
    kept = std::move(from_file);
  }
  return Reach::Open;
}

std::expected<std::string, KeyAbsence> KeyringSessionKey::key_for_unprotecting() {
  std::unique_ptr<Keyring> keyring;
  std::optional<std::string> kept;
  switch (reach(keyring, kept)) {
    case Reach::Absent:
    case Reach::Refused:
      // Without a key file the key may well be in a keyring this process cannot reach (a terminal
      // without the desktop's bus): the session waits for it rather than being thrown away.
      if (auto key = file_.existing()) return std::move(*key);
      return std::unexpected(KeyAbsence::Unreachable);
    case Reach::Open:
      if (kept) return std::move(*kept);
      return std::unexpected(KeyAbsence::Missing);
  }
  return std::unexpected(KeyAbsence::Missing);
}

std::expected<std::string, std::string> KeyringSessionKey::key_for_protecting() {
  std::unique_ptr<Keyring> keyring;
  std::optional<std::string> kept;
  switch (reach(keyring, kept)) {
    case Reach::Absent:
    case Reach::Refused:
      return file_.key_for_protecting();
    case Reach::Open:
      break;
  }
  if (kept) return std::move(*kept);
  std::string fresh(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kKeyBytes) != 1) return std::unexpected("random key: no randomness");
  const bool stored = keyring->store(fresh, prompt_limit_);
  OPENSSL_cleanse(fresh.data(), fresh.size());
  if (!stored) {
    say_once(keyring->refusal);
    return file_.key_for_protecting();
  }
  // Read back what the keyring holds now: when two launchers made a key at once, both use the one that won.
  if (auto now = keyring->kept(answer_limit_, prompt_limit_)) return std::move(*now);
  say_once(keyring->refusal.empty() ? std::string("the key it was given is not there") : keyring->refusal);
  return file_.key_for_protecting();
}

}  // namespace kivo

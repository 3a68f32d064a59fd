#include "auth/session_store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "auth/json_fields.hpp"
#include "common/file_io.hpp"

namespace kivo {
namespace fs = std::filesystem;

// The key names must match those in session_from_json, or saved files are thrown away at the next
// load.
Json session_to_json(const Session& session) {
  Json out = Json::object();
  out["token"] = session.token;
  out["expires_at"] = session.expires_at;
  out["user"] = user_profile_to_json(session.user);
  return out;
}

Result<Session> session_from_json(const Json& value) {
  Session session;
  RecordReader r(value);
  r.required(session.token, "token");
  r.required(session.expires_at, "expires_at");
  // A null pointer can mean a missing user or an earlier error, so ok() is tested first to report
  // the earlier one.
  const Json* user = r.member("user");
  if (!r.ok()) return fail(r.error());
  if (!user) return fail(LauncherError::json("missing field `user`"));
  auto profile = user_profile_from_json(*user);
  if (!profile) return fail(profile.error());
  session.user = std::move(*profile);
  return session;
}

Result<fs::path> session_file_path(const Folders& folders) {
  auto dir = folders.app_roaming();
  if (!dir) return fail(LauncherError::shell("could not resolve the roaming application data folder (HOME is not set)"));
  // The error_code overload reports failure as a value instead of throwing; a folder that already
  // exists is no error.
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(LauncherError::io(ec));
  return *dir / "session.bin";
}

Status save_session(const Folders& folders, DataProtector& protector, const Session& session) {
  auto path = session_file_path(folders);
  if (!path) return fail(path.error());
  auto blob = protector.protect(json_text(session_to_json(session)));
  if (!blob) return fail(LauncherError::storage(fmt::format("CryptProtectData failed: {}", blob.error())));
  auto temp = *path;
  // Gives session.tmp beside session.bin, in the same folder, as an atomic rename needs both names
  // on one file system.
  temp.replace_extension("tmp");
  return replace_file_atomically(*path, temp, *blob, 0600);
}

Result<std::optional<Session>> load_session(const Folders& folders, DataProtector& protector) {
  auto path = session_file_path(folders);
  if (!path) return fail(path.error());
  auto blob = read_small_file(*path);
  if (!blob) {
    if (is_missing_file(blob.error())) return std::optional<Session>();
    return fail(blob.error());
  }
  auto plain = protector.unprotect(*blob);
  if (plain) {
    auto doc = parse_json(*plain);
    if (!doc.is_discarded())
      if (auto session = session_from_json(doc)) return std::optional<Session>(std::move(*session));
  } else if (plain.error() == Unopened::KeyUnreachable) {
    // The key is in a keyring that stays locked for now: the session opens once it is unlocked.
    return std::optional<Session>();
  }
  // Another key, a cut or altered blob, or a record that no longer parses: the file is of no use.
  ::unlink(path->c_str());
  return std::optional<Session>();
}

Status delete_session_file(const Folders& folders) {
  auto path = session_file_path(folders);
  if (!path) return fail(path.error());
  if (::unlink(path->c_str()) == 0 || errno == ENOENT) return {};
  const int error = errno;
  // A file that stays (a mount point, a folder that takes no removals) is emptied where it can be, so it
  // signs nobody in again: an empty blob does not unprotect. Neither a link nor a FIFO is followed.
  if (int fd = ::open(path->c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
  return fail(LauncherError::io_errno(error));
}

}  // namespace kivo

#pragma once
#include <filesystem>
#include <optional>

#include "auth/auth_state.hpp"
#include "core/launcher_error.hpp"
#include "platform/data_protector.hpp"
#include "platform/folders.hpp"

namespace kivo {

// The remembered session: "session.bin" in the roaming application folder, holding only the protected
// blob of the session's compact JSON. Written through "session.tmp" and a rename, mode 0600.
// Thread contract: any thread; concurrent saves each replace the file whole, the last rename wins.

// The file's path; its folder (and parents) are created on every call.
Result<std::filesystem::path> session_file_path(const Folders& folders);

Status save_session(const Folders& folders, DataProtector& protector, const Session& session);
// Nothing when there is no file. A file that cannot be unprotected or parsed is removed and reads as
// nothing; one whose key cannot be reached now (a locked keyring) reads as nothing and stays. Only a
// failure to resolve the folder or to read the file is an error.
Result<std::optional<Session>> load_session(const Folders& folders, DataProtector& protector);
// A missing file is success.
Status delete_session_file(const Folders& folders);

Json session_to_json(const Session& session);
Result<Session> session_from_json(const Json& value);

}  // namespace kivo

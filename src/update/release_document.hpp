#pragma once
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "update/minisign.hpp"

namespace kivo {

// The platform entry this build installs from.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// A release document: the newest launcher release and, for this platform, its archive and signature.
struct ReleaseDocument {
  std::string version;  // a semantic version
  std::string notes;
  std::string pub_date;  // RFC 3339
  std::string archive_url;           // https (or loopback http in development builds)
  std::string signature_text;        // the minisign signature file, decoded from the document's base64
  MinisignSignature signature;
};

// Strict reading: required keys with their types, a semantic version, an RFC 3339 date, an update URL and a
// well-formed signature file. Json error naming the first problem; a signature file that does not read is
// refused as minisign reading refuses it (Integrity).
Result<ReleaseDocument> parse_release_document(std::string_view json_text);

// True for "2026-12-13T21:00:00Z", "2026-12-13T21:00:00.5+01:00" and the like.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace kivo

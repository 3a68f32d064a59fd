#pragma once
#include <filesystem>

#include "core/launcher_error.hpp"

namespace kivo::devservice {

struct TlsFiles {
  std::filesystem::path ca_cert;      // PEM the launcher trusts (KIVO_DEPLOY_CONFIG's ca_file)
  std::filesystem::path server_cert;  // PEM for 127.0.0.1, ::1 and localhost, signed by the CA
  std::filesystem::path server_key;
};

// A private certificate authority of this data folder and a server certificate it signed, created on
// first use (keys mode 0600) and kept; a missing or expired server certificate is issued again.
Result<TlsFiles> ensure_tls_material(const std::filesystem::path& dir);

}  // namespace kivo::devservice

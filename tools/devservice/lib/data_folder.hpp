#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "account_store.hpp"
#include "catalogue_store.hpp"
#include "core/launcher_error.hpp"
#include "common/json.hpp"

namespace kivo::devservice {

// URL prefixes ("https://127.0.0.1:47861") the previous run of this data folder announced in deploy.json.
struct PreviousAddresses {
  std::string origin;
  std::vector<std::string> download_prefixes;
};

// Creates the data folder (emptied first with `reset`, keeping its certificate authority) and reads the
// addresses of the run before.
Result<PreviousAddresses> prepare_data_folder(const std::filesystem::path& dir, bool reset);

// A stored catalogue names the addresses of the run that wrote it; a run on another port or scheme moves
// its loopback URLs to its own address.
Status move_catalogue_urls(CatalogueStore& catalogue, const std::string& origin,
                           const std::vector<std::string>& download_hosts);

// The account "demo" (approved Tester) with a random password kept only in demo-password.txt (mode 0600).
Status ensure_demo_account(AccountStore& accounts, const std::filesystem::path& data_dir);

Status write_json_file(const std::filesystem::path& path, const Json& doc, unsigned mode);

}  // namespace kivo::devservice

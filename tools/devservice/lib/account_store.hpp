#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_error.hpp"
#include "common/json.hpp"
#include "devservice/dev_service.hpp"
#include "latest_snapshot_file.hpp"

namespace kivo::devservice {

struct Account {
  uint64_t id = 0;
  std::string username;
  std::string email;
  std::string password_hash;
  std::string tester = "none";
  bool admin = false;
  std::optional<std::string> role;
  std::optional<std::string> rank;
  std::optional<std::string> avatar_url;
  std::optional<uint64_t> survivor_id;
  std::optional<std::string> nickname;
  std::optional<uint32_t> level;
};

// The record the account API sends: id, username, avatarUrl, rank, role, admin, beta, isTester, access,
// game, in that order.
Json account_profile(const Account& account);

bool is_tester_state(std::string_view state);

// Accounts kept in one JSON file (mode 0600; only password hashes, never passwords). User names and
// e-mail addresses are unique ignoring ASCII case.
class AccountStore {
 public:
  static Result<std::unique_ptr<AccountStore>> open(const std::filesystem::path& file, uint32_t iterations);

  // Creates or changes the account named spec.username. Validation errors for an unknown tester state or
  // a new account without a password.
  Result<Account> put(const AccountSpec& spec);
  // Self-service registration: Validation for a malformed request, Conflict for a taken name or address.
  Result<Account> register_account(std::string_view username, std::string_view email, std::string_view password);
  // The account whose user name or e-mail is `login` and whose password matches. Unknown logins cost
  // the same hashing work as known ones.
  std::optional<Account> sign_in(std::string_view login, std::string_view password) const;
  std::optional<Account> find_by_id(uint64_t id) const;
  std::optional<Account> find_by_name(std::string_view username) const;
  // Reads the file again when another process changed it.
  Status refresh();

 private:
  AccountStore(const std::filesystem::path& file, uint32_t iterations) : file_(file, 0600), iterations_(iterations) {}
  Status load();
  Status save();
  std::optional<Account> find_login(std::string_view login) const;

  LatestSnapshotFile file_;
  uint32_t iterations_;
  mutable std::once_flag dummy_once_;
  mutable std::string dummy_hash_;  // hashed against for unknown logins, made on the first one
  mutable std::mutex mutex_;
  std::vector<Account> accounts_;
  uint64_t next_id_ = 1;
  uint64_t changes_ = 0;
};

}  // namespace kivo::devservice

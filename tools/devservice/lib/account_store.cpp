/*
 * Holds the accounts in memory and writes the whole list to one JSON file after each change.
 * open() builds the store and loads it; put() and register_account() check the input, hash the
 * password, change the list under mutex_ and then call save(). The mutex is not recursive and
 * save() takes it itself, so callers must release it first. Lookups hand out copies, which stay
 * valid after the lock is gone. sign_in() builds on find_login(), and account_profile() turns an
 * account into the record sent to clients.
 */
#include "account_store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "password_hash.hpp"

namespace kivo::devservice {
namespace {

// The error text in put() spells out these same words, so a new state has to be added in both
// places.
constexpr std::string_view kTesterStates[] = {"approved", "pending", "declined", "revoked", "none"};

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A missing key and an explicit null both read as empty, which is how optional_json writes an
// unset field. A value of the wrong type throws from get().
template <class T>
std::optional<T> optional_from(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

// The keys must stay in step with account_from_json, which reads them back. "password" holds the
// hash.
Json account_to_json(const Account& a) {
  return Json{{"id", a.id},
              {"username", a.username},
              {"email", a.email},
              {"password", a.password_hash},
              {"tester", a.tester},
              {"admin", a.admin},
              {"role", optional_json(a.role)},
              {"rank", optional_json(a.rank)},
              {"avatarUrl", optional_json(a.avatar_url)},
              {"survivorId", optional_json(a.survivor_id)},
              {"nickname", optional_json(a.nickname)},
              {"level", optional_json(a.level)}};
}

// Throws on a wrong type; the caller turns that into a load failure.
Account account_from_json(const Json& doc) {
  Account a;
  a.id = doc.at("id").get<uint64_t>();
  a.username = doc.at("username").get<std::string>();
  a.email = doc.at("email").get<std::string>();
  a.password_hash = doc.at("password").get<std::string>();
  a.tester = doc.at("tester").get<std::string>();
  a.admin = doc.at("admin").get<bool>();
  a.role = optional_from<std::string>(doc, "role");
  a.rank = optional_from<std::string>(doc, "rank");
  a.avatar_url = optional_from<std::string>(doc, "avatarUrl");
  a.survivor_id = optional_from<uint64_t>(doc, "survivorId");
  a.nickname = optional_from<std::string>(doc, "nickname");
  a.level = optional_from<uint32_t>(doc, "level");
  return a;
}

// '@' is not allowed, so a user name can never equal an address that passed valid_email, and a
// login matches by one or the other. For example, "a.b" passes, while "ab" is too short.
bool valid_username(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
  });
}

// A shape check only: something must stand on both sides of the first '@'. "a@b" passes (at is 1,
// and 2 < 3); "a@" fails because 2 < 2 is false.
bool valid_email(std::string_view email) {
  auto at = email.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < email.size() && email.size() <= 254 &&
         email.find_first_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

bool is_tester_state(std::string_view state) {
  return std::find(std::begin(kTesterStates), std::end(kTesterStates), state) != std::end(kTesterStates);
}

// Leaves out the e-mail address and the password hash. Admins may play whatever their tester
// state: an admin who is "pending" gets isTester false but canPlay true. Without a nickname the
// user name stands in for it.
Json account_profile(const Account& a) {
  bool approved = a.tester == "approved";
  return Json{{"id", a.id},
              {"username", a.username},
              {"avatarUrl", optional_json(a.avatar_url)},
              {"rank", optional_json(a.rank)},
              {"role", optional_json(a.role)},
              {"admin", a.admin},
              {"beta", a.tester},
              {"isTester", approved},
              {"access", {{"mode", "closed-beta"}, {"beta", a.tester}, {"rawBeta", a.tester}, {"canPlay", approved || a.admin}}},
              {"game", {{"survivorId", optional_json(a.survivor_id)},
                        {"nickname", a.nickname ? Json(*a.nickname) : Json(a.username)},
                        {"level", optional_json(a.level)}}}};
}

// The constructor is private, so make_unique could not call it; hence the plain new. A store that
// fails to load is destroyed here and only the error goes out.
Result<std::unique_ptr<AccountStore>> AccountStore::open(const std::filesystem::path& file, uint32_t iterations) {
  std::unique_ptr<AccountStore> store(new AccountStore(file, iterations));
  if (auto s = store->load(); !s) return fail(s.error());
  return store;
}

// With no file yet, the current state is saved instead, which on a first open is an empty list
// with next_id 1.
Status AccountStore::load() {
  std::error_code ec;
  if (!std::filesystem::exists(file_.target(), ec)) return save();
  file_.mark_read();
  auto text = read_file(file_.target());
  if (!text) return fail(text.error());
  // Parsing does not throw here. Text that is not JSON gives a discarded value, whose at() throws
  // a Json::exception below, so broken syntax and missing members end in the same error.
  auto doc = Json::parse(*text, nullptr, false);
  try {
    std::vector<Account> accounts;
    for (const auto& entry : doc.at("accounts")) accounts.push_back(account_from_json(entry));
    uint64_t next_id = doc.at("next_id").get<uint64_t>();
    // Everything was read into locals first, so a damaged entry leaves the accounts in memory as
    // they were.
    std::lock_guard lock(mutex_);
    accounts_ = std::move(accounts);
    next_id_ = next_id;
  } catch (const Json::exception& e) {
    return fail(LauncherError::json(fmt::format("{} is damaged: {}", file_.target().string(), e.what())));
  }
  return {};
}

Status AccountStore::refresh() { return file_.changed_on_disk() ? load() : Status{}; }

Status AccountStore::save() {
  return file_.write(
      [this] {
        // The text and the change count are taken under one lock, so the count belongs to exactly
        // this text.
        std::lock_guard lock(mutex_);
        Json list = Json::array();
        for (const auto& a : accounts_) list.push_back(account_to_json(a));
        return std::pair{Json{{"next_id", next_id_}, {"accounts", list}}.dump(2), changes_};
      },
      [this] {
        // The count as it is now; it differs from the one paired with the text once another change
        // has come in.
        std::lock_guard lock(mutex_);
        return changes_;
      });
}

Result<Account> AccountStore::put(const AccountSpec& spec) {
  if (!valid_username(spec.username))
    return fail(LauncherError::validation(fmt::format("user name '{}' must be 3-32 letters, digits, '.', '_' or '-'", spec.username)));
  if (spec.tester && !is_tester_state(*spec.tester))
    return fail(LauncherError::validation(fmt::format("tester state '{}' must be approved, pending, declined, revoked or none", *spec.tester)));
  // Used only to decide whether a password is required. The account to change is looked up again
  // under the lock below.
  auto existing = find_by_name(spec.username);
  if (!existing && spec.password.empty())
    return fail(LauncherError::validation(fmt::format("a new account '{}' needs a password", spec.username)));
  // Hashing is slow on purpose: do it before taking the lock.
  std::string hash = spec.password.empty() ? std::string() : hash_password(spec.password, iterations_);
  Account result;
  {
    // Hashing ran without the lock, so the list may have changed since; the search has to be
    // repeated here.
    std::lock_guard lock(mutex_);
    auto it = std::find_if(accounts_.begin(), accounts_.end(),
                           [&](const Account& a) { return iequals_ascii(a.username, spec.username); });
    if (it == accounts_.end()) {
      // insert() returns an iterator into the possibly reallocated vector, so the code below
      // treats new and existing accounts alike.
      it = accounts_.insert(accounts_.end(), Account{});
      it->id = next_id_++;
      it->username = spec.username;
      it->email = spec.username + "@example.invalid";
      it->tester = "approved";
    }
    // Tests whether a value was given, not the value itself: admin = false is applied, while an
    // empty optional keeps what is stored. An optional field can therefore be overwritten here but
    // not unset.
    auto keep_or_set = [](auto& field, const auto& given) {
      if (given) field = *given;
    };
    if (!spec.email.empty()) it->email = spec.email;
    if (!hash.empty()) it->password_hash = hash;
    keep_or_set(it->tester, spec.tester);
    keep_or_set(it->admin, spec.admin);
    keep_or_set(it->role, spec.role);
    keep_or_set(it->rank, spec.rank);
    keep_or_set(it->avatar_url, spec.avatar_url);
    keep_or_set(it->survivor_id, spec.survivor_id);
    keep_or_set(it->nickname, spec.nickname);
    keep_or_set(it->level, spec.level);
    // Raised under the same lock as the change, so a save never pairs the new content with the old
    // count.
    ++changes_;
    // Copied before the lock is released, because another thread's insert could then invalidate
    // the iterator.
    result = *it;
  }
  if (auto s = save(); !s) return fail(s.error());
  return result;
}

// Checks run from cheap to costly, with the hash made before the lock is taken. A taken name is
// therefore found only after hashing.
Result<Account> AccountStore::register_account(std::string_view username, std::string_view email, std::string_view password) {
  if (!valid_username(username))
    return fail(LauncherError::validation("Username must be 3-32 letters, digits, '.', '_' or '-'."));
  if (!valid_email(email)) return fail(LauncherError::validation("Enter a valid e-mail address."));
  if (password.size() < 8) return fail(LauncherError::validation("Password must be at least 8 characters."));
  std::string hash = hash_password(password, iterations_);
  Account result;
  {
    // The search for duplicates and the insert share one lock, so two simultaneous registrations
    // of the same name cannot both succeed.
    std::lock_guard lock(mutex_);
    for (const auto& a : accounts_) {
      if (iequals_ascii(a.username, username)) return fail(LauncherError::conflict("That username is already taken."));
      if (iequals_ascii(a.email, email)) return fail(LauncherError::conflict("An account with that e-mail address already exists."));
    }
    result.id = next_id_++;
    result.username = username;
    result.email = email;
    result.password_hash = hash;
    // Unlike accounts made by put(), which start as approved, a registered one cannot play until
    // its state is changed or it becomes admin.
    result.tester = "pending";
    accounts_.push_back(result);
    ++changes_;
  }
  if (auto s = save(); !s) return fail(s.error());
  return result;
}

// Returns a copy, so sign_in() can do the slow password check without holding the lock.
std::optional<Account> AccountStore::find_login(std::string_view login) const {
  std::lock_guard lock(mutex_);
  for (const auto& a : accounts_)
    if (iequals_ascii(a.username, login) || iequals_ascii(a.email, login)) return a;
  return std::nullopt;
}

std::optional<Account> AccountStore::sign_in(std::string_view login, std::string_view password) const {
  auto account = find_login(login);
  // call_once lets concurrent sign-ins share one dummy hash, made with the same round count as new
  // password hashes.
  if (!account) std::call_once(dummy_once_, [this] { dummy_hash_ = hash_password("no account has this password", iterations_); });
  bool matches = verify_password(password, account ? account->password_hash : dummy_hash_);
  // The account is tested as well as the match: a password equal to the dummy text would match the
  // dummy hash but must not sign anyone in.
  if (!account || !matches) return std::nullopt;
  return account;
}

std::optional<Account> AccountStore::find_by_id(uint64_t id) const {
  std::lock_guard lock(mutex_);
  for (const auto& a : accounts_)
    if (a.id == id) return a;
  return std::nullopt;
}

std::optional<Account> AccountStore::find_by_name(std::string_view username) const {
  std::lock_guard lock(mutex_);
  for (const auto& a : accounts_)
    if (iequals_ascii(a.username, username)) return a;
  return std::nullopt;
}

}  // namespace kivo::devservice

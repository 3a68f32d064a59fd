/*
 * Sets up the folder a run works in and brings what earlier runs left there up to date. The calls
 * depend on each other: the folder is created first, stored catalogue URLs are moved once the new
 * port is known, and the demo account needs an open account store. JSON documents and the demo
 * password are written under a temporary name beside the target and then replace it, so a reader
 * does not meet half a file.
 */
#include "data_folder.hpp"

#include <openssl/rand.h>

#include <map>
#include <regex>

#include "base64url.hpp"
#include "common/file_io.hpp"

namespace kivo::devservice {
namespace {

std::string scheme_of(const std::string& origin) {
  auto pos = origin.find("://");
  return pos == std::string::npos ? "https" : origin.substr(0, pos);
}

}  // namespace

Status write_json_file(const std::filesystem::path& path, const Json& doc, unsigned mode) {
  auto temp = path;
  temp += ".tmp";
  return replace_file_atomically(path, temp, doc.dump(2) + "\n", mode);
}

Result<PreviousAddresses> prepare_data_folder(const std::filesystem::path& dir, bool reset) {
  std::error_code ec;
  if (reset && std::filesystem::is_directory(dir, ec)) {
    // The tls folder survives a reset, so clients that already trust its certificate authority can
    // go on doing so.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.path().filename() != "tls") std::filesystem::remove_all(entry.path(), ec);
  }
  std::filesystem::create_directories(dir / "www", ec);
  if (ec) return fail(LauncherError::io(ec));
  PreviousAddresses previous;
  auto text = read_file(dir / "deploy.json");
  // A first run has no deploy.json; that, like a damaged file or one without an origin, gives
  // empty addresses rather than an error.
  if (!text) return previous;
  auto doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("service_origin") || !doc["service_origin"].is_string()) return previous;
  previous.origin = doc["service_origin"].get<std::string>();
  if (doc.contains("download_hosts") && doc["download_hosts"].is_array())
    for (const auto& host : doc["download_hosts"])
      if (host.is_string()) previous.download_prefixes.push_back(scheme_of(previous.origin) + "://" + host.get<std::string>());
  return previous;
}

Status move_catalogue_urls(CatalogueStore& catalogue, const std::string& origin,
                           const std::vector<std::string>& download_hosts) {
  // Every loopback URL in this service's catalogue names the service itself, so any port or scheme it
  // carries is moved to the current one, whatever the run that wrote it (the deployment file of that run
  // may be gone: clients delete it to wait for a fresh one).
  std::map<std::string, std::string> current;  // host name -> host:port now
  // The last colon splits host from port, so "[::1]:47861" is kept under "[::1]" despite the
  // colons inside it.
  auto add = [&](const std::string& authority) {
    auto colon = authority.rfind(':');
    if (colon != std::string::npos && colon > 0) current[authority.substr(0, colon)] = authority;
  };
  add(origin.substr(origin.find("://") + 3));
  for (const auto& host : download_hosts) add(host);
  static const std::regex loopback_url(R"((https?)://(localhost|127\.0\.0\.1|\[::1\]):([0-9]+)/)");
  const auto text = catalogue.catalogue_text();
  std::string moved;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), loopback_url), end; it != end; ++it) {
    auto host = current.find((*it)[2].str());
    // A host this run does not announce keeps its URL: `last` does not move, so the next append
    // copies it unchanged.
    if (host == current.end()) continue;
    moved.append(last, (*it)[0].first);
    moved += scheme_of(origin) + "://" + host->second + "/";
    last = (*it)[0].second;
  }
  moved.append(last, text.cend());
  if (moved == text) return {};
  return catalogue.set_catalogue_text(std::move(moved));
}

Status ensure_demo_account(AccountStore& accounts, const std::filesystem::path& data_dir) {
  auto password_file = data_dir / "demo-password.txt";
  std::error_code ec;
  // Both halves must exist. The file holds the readable password, so when it is gone a new one is
  // drawn and put on the account.
  if (accounts.find_by_name("demo") && std::filesystem::exists(password_file, ec)) return {};
  unsigned char random[18];
  // 18 bytes encode to exactly 24 base64url characters, with no padding.
  if (RAND_bytes(random, sizeof random) != 1) return fail(LauncherError::other("cannot draw random bytes for the demo password"));
  auto password = base64url_encode(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  AccountSpec demo;
  demo.username = "demo";
  demo.password = password;
  demo.tester = "approved";
  demo.rank = "Recruit";
  demo.survivor_id = 424242;
  demo.level = 12;
  auto account = accounts.put(demo);
  if (!account) return fail(account.error());
  auto temp = password_file;
  temp += ".tmp";
  return replace_file_atomically(password_file, temp, password + "\n", 0600);
}

}  // namespace kivo::devservice

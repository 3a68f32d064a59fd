#include "data_folder.hpp"

#include <openssl/rand.h>

#include "base64url.hpp"
#include "common/file_io.hpp"

namespace kivo::devservice {
namespace {

std::string scheme_of(const std::string& origin) {
  auto pos = origin.find("://");
  return pos == std::string::npos ? "https" : origin.substr(0, pos);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from == to || from.empty()) return;
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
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
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.path().filename() != "tls") std::filesystem::remove_all(entry.path(), ec);
  }
  std::filesystem::create_directories(dir / "www", ec);
  if (ec) return fail(LauncherError::io(ec));
  PreviousAddresses previous;
  auto text = read_file(dir / "deploy.json");
  if (!text) return previous;
  auto doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("service_origin") || !doc["service_origin"].is_string()) return previous;
  previous.origin = doc["service_origin"].get<std::string>();
  if (doc.contains("download_hosts") && doc["download_hosts"].is_array())
    for (const auto& host : doc["download_hosts"])
      if (host.is_string()) previous.download_prefixes.push_back(scheme_of(previous.origin) + "://" + host.get<std::string>());
  return previous;
}

Status move_catalogue_urls(CatalogueStore& catalogue, const PreviousAddresses& previous, const std::string& origin,
                           const std::vector<std::string>& download_hosts) {
  if (previous.origin.empty()) return {};
  auto text = catalogue.catalogue_text();
  auto before = text;
  // A trailing "/" keeps "host:4786" from matching inside "host:47861".
  replace_all(text, previous.origin + "/", origin + "/");
  for (size_t i = 0; i < previous.download_prefixes.size() && i < download_hosts.size(); ++i)
    replace_all(text, previous.download_prefixes[i] + "/", scheme_of(origin) + "://" + download_hosts[i] + "/");
  if (text == before) return {};
  return catalogue.set_catalogue_text(std::move(text));
}

Status ensure_demo_account(AccountStore& accounts, const std::filesystem::path& data_dir) {
  auto password_file = data_dir / "demo-password.txt";
  std::error_code ec;
  if (accounts.find_by_name("demo") && std::filesystem::exists(password_file, ec)) return {};
  unsigned char random[18];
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

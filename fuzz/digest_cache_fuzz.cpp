// The digest cache of an install folder, as a crash or a person left it. Reading never changes the file;
// a digest is handed out only for the very identity it was stored with; saving keeps what was read and
// writes a file that reads back to the same answers, and that a second save leaves alone.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "patcher/verify/digest_cache.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

namespace {

struct Probe {
  std::string path;
  FileIdentity identity;
};

// The entries the document seems to name, read loosely: the cache must answer for these exactly as
// it did before it was saved and read again.
std::vector<Probe> probes_of(std::string_view text) {
  std::vector<Probe> probes;
  const Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_array()) return probes;
  for (const auto& entry : doc["files"]) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
    auto number = [&](const char* key) -> int64_t {
      return entry.contains(key) && entry[key].is_number_integer() ? entry[key].get<int64_t>() : 0;
    };
    probes.push_back({entry["path"].get<std::string>(),
                      {static_cast<uint64_t>(number("device")), static_cast<uint64_t>(number("inode")),
                       static_cast<uint64_t>(number("size")), number("mtime_ns"), number("ctime_ns")}});
  }
  return probes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto file = fuzz::scratch_folder() / "cache" / "digests.json";
  fuzz::put_file(file, text);

  DigestCache cache(file, "/games/brakka", std::chrono::milliseconds(0));
  require(fuzz::file_bytes(file) == text, "reading leaves the cache file as it was");
  const auto probes = probes_of(text);
  std::vector<std::string> listed;
  std::vector<std::optional<std::string>> answers;
  for (const auto& probe : probes) {
    listed.push_back(probe.path);
    answers.push_back(cache.lookup(probe.path, probe.identity));
    auto other = probe.identity;
    ++other.ctime_ns;
    const bool named = std::any_of(probes.begin(), probes.end(),
                                   [&](const Probe& p) { return p.path == probe.path && p.identity == other; });
    require(named || !cache.lookup(probe.path, other), "a digest is handed out only for an identity it was stored with");
  }
  require(cache.save(listed).has_value(), "the cache can be saved");
  const std::string saved = fuzz::file_bytes(file);

  DigestCache reread(file, "/games/brakka", std::chrono::milliseconds(0));
  for (size_t i = 0; i < probes.size(); ++i)
    require(reread.lookup(probes[i].path, probes[i].identity) == answers[i], "a saved cache answers as before");
  require(reread.save(listed).has_value() && fuzz::file_bytes(file) == saved, "a cache that read whole is not rewritten");
  return 0;
}

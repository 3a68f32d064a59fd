// "play_time.json" as another launcher, a person or a hostile program left it. Reading never changes the
// file; the next change keeps what did not read whole aside as "play_time.damaged.json" and writes a file
// that reads whole, carrying on every total that did read (none of them shrinks).
#include <string>
#include <string_view>

#include "process/play_time.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto folder = fuzz::scratch_folder() / "play-time";
  const auto file = folder / "play_time.json";
  const auto damaged = folder / "play_time.damaged.json";
  std::error_code ec;
  std::filesystem::remove(damaged, ec);
  fuzz::put_file(file, text);

  PlayTimeLog log(folder, [](const ProcessMark&) { return false; });
  const PlayTimes before = log.read();
  require(fuzz::file_bytes(file) == text, "reading leaves the file as it was");
  bool whole = true;
  const bool reads = text.size() <= (1u << 20) && play_times_from_json(parse_json(text), &whole).has_value();

  const ProcessMark launcher{1, "fuzz"};
  require(log.hold_for_start("fuzz-game", launcher), "a game no process holds can be held");
  require(log.begin("fuzz-game", 4'000'000'000, std::nullopt).has_value(), "a run can begin");
  require(log.finish("fuzz-game", 4'000'000'000, 5).has_value(), "a run can end");
  require(text.empty() || fuzz::file_bytes(damaged) == (reads && whole ? "<missing>" : std::string(text)),
          "what did not read whole is kept aside as it was, and nothing else");

  const PlayTimes after = log.read();
  bool reads_whole = true;
  require(play_times_from_json(parse_json(fuzz::file_bytes(file)), &reads_whole) && reads_whole,
          "the written file reads whole");
  for (const auto& [id, time] : before) {
    auto now = after.find(id);
    require(now != after.end() && now->second.total_seconds >= time.total_seconds, "no total shrinks");
  }
  require(after.at("fuzz-game").total_seconds >= 5 && !after.at("fuzz-game").run && !after.at("fuzz-game").starting,
          "the run counted and closed");
  return 0;
}

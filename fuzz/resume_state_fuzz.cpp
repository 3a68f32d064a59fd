// The resume-state file beside a partial download. Whatever decodes describes a consistent map, encodes
// to a state that decodes to the same chunks (spare bits of the last byte aside, the very same bytes),
// and decodes only for the geometry it was written for.
#include <string>
#include <string_view>

#include "patcher/download/resume_state.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto map = decode_resume_state(bytes);
  if (!map) return 0;
  require(map->chunk_count() == ChunkMap::count_for(map->total_size(), map->chunk_size()),
          "the chunk count follows from the geometry");
  require(map->completed_bytes() <= map->total_size(), "no more bytes complete than the file holds");
  if (map->chunk_count() > 0)
    require(map->last_byte(map->chunk_count() - 1) == map->total_size() - 1, "the last chunk ends the file");
  const std::string encoded = encode_resume_state(*map);
  const size_t exact = bytes.size() - (map->chunk_count() % 8 ? 1 : 0);  // the last byte may hold spare bits
  require(encoded.size() == bytes.size() && std::string_view(encoded).substr(0, exact) == bytes.substr(0, exact),
          "a decoded state encodes to the same bytes but for the spare bits");
  auto again = decode_resume_state(encoded);
  require(again && encode_resume_state(*again) == encoded, "an encoded state decodes to the same chunks");
  require(decode_resume_state(bytes, map->total_size(), map->chunk_size()).has_value(),
          "a state decodes for its own geometry");
  require(!decode_resume_state(bytes, map->total_size() + 1, map->chunk_size()),
          "a state does not decode for another total");

  static const auto part = fuzz::scratch_folder() / "package.zip.part";
  require(save_resume_state(*map, resume_state_path(part)).has_value(), "a decoded state can be saved");
  auto loaded = load_resume_state(part, map->total_size(), map->chunk_size());
  require(loaded && encode_resume_state(*loaded) == encoded, "a saved state loads back the same");
  return 0;
}

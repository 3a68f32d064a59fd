#include "patcher/download/inflight_record.hpp"

#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace kivo {
namespace {

using testing::TempDir;
using testing::write_text;

constexpr uint64_t MiB = 1 << 20;
const std::string kDigest = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string package_bytes(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return out;
}

TEST(InflightRecord, RoundTripsAndRefusesEveryDamagedOrForeignForm) {
  InflightRecord record{20 * MiB, 8 * MiB, kDigest, {{1, {3 * MiB, 4096, 0xDEADBEEF}}, {2, {5, 5, 7}}}};
  const auto bytes = encode_inflight_record(record);
  EXPECT_EQ(bytes.size(), 4u + 8 + 8 + 32 + 4 + 2 * 20 + 4);
  EXPECT_EQ(decode_inflight_record(bytes), record);
  InflightRecord unknown_package{0, 8 * MiB, "", {}};
  EXPECT_EQ(decode_inflight_record(encode_inflight_record(unknown_package)), unknown_package);

  const std::pair<const char*, std::string> damaged[] = {
      {"cut short", bytes.substr(0, bytes.size() - 1)},
      {"one byte longer", bytes + "x"},
      {"a flipped bit", [&] {
         auto b = bytes;
         b[30] = static_cast<char>(b[30] ^ 1);
         return b;
       }()},
      {"another magic", "KVDL" + bytes.substr(4)},
      {"empty", ""},
  };
  for (const auto& [label, text] : damaged) EXPECT_FALSE(decode_inflight_record(text)) << label;
}

// A run counts only where the part file still holds its last bytes as written: a record whose bytes did
// not reach the disk (a power cut), or whose file changed since, is not trusted.
TEST(InflightRecord, RunsAreUsedOnlyWhereTheirLastBytesReadBack) {
  TempDir dir;
  const auto part = dir / "brakka-1.0.zip.part";
  const std::string package = package_bytes(20 * MiB);
  write_text(part, package);
  auto map = ChunkMap::all_missing(20 * MiB, 8 * MiB);
  map->mark_complete(0);
  auto run1 = read_back_run(part, 8 * MiB, 3 * MiB);
  auto run2 = read_back_run(part, 16 * MiB, 1000);
  ASSERT_TRUE(run1 && run2);
  EXPECT_EQ(run1->tail_length, 4096u);
  EXPECT_EQ(run2->tail_length, 1000u);

  const InflightRecord record{20 * MiB, 8 * MiB, kDigest, {{0, *run1}, {1, *run1}, {2, *run2}}};
  const auto usable = usable_runs(record, part, *map);
  EXPECT_EQ(usable.size(), 2u) << "chunk 0 is complete already";
  EXPECT_EQ(usable.at(1).written, 3 * MiB);

  auto changed = package;
  changed[8 * MiB + 3 * MiB - 1] = static_cast<char>(changed[8 * MiB + 3 * MiB - 1] ^ 0x55);
  write_text(part, changed);
  EXPECT_EQ(usable_runs(record, part, *map).count(1), 0u);
  EXPECT_EQ(usable_runs(record, part, *map).count(2), 1u);

  auto other_geometry = record;
  other_geometry.total_size = 21 * MiB;
  EXPECT_TRUE(usable_runs(other_geometry, part, *map).empty());
}

TEST(InflightRecord, TellsAPartFileFetchedForAnotherPackage) {
  const InflightRecord record{20 * MiB, 8 * MiB, kDigest, {}};
  std::string upper = kDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(fetched_for_other_package(record, upper));
  EXPECT_TRUE(fetched_for_other_package(record, std::string(64, 'f')));
  EXPECT_FALSE(fetched_for_other_package(InflightRecord{}, std::string(64, 'f')));  // nothing recorded: unknown
}

}  // namespace
}  // namespace kivo

/*
 * Checks the record of finished chunks that lets a broken download go on. ChunkMap splits a total
 * size into chunks and marks those that are done; encode and decode turn it into bytes and back,
 * and save and load keep those bytes in a file beside the part file. A state that does not match
 * the expected sizes exactly is dropped rather than repaired. The tests fix the byte layout as
 * well as the behaviour, so a changed layout shows up here.
 */
#include "patcher/download/resume_state.hpp"

#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace kivo {
namespace {

constexpr uint64_t MiB = 1 << 20;

// Builds binary text from numbers, because a string literal with zero bytes would be cut at the
// first one.
std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(ResumeState, TwentyMegabytesInEightMegabyteChunksWritesTheDocumentedBytes) {
  // 20 MiB make two full chunks and a last one of 4 MiB, so chunks 0 and 2 together are 12 MiB.
  auto map = ChunkMap::all_missing(20 * MiB, 8 * MiB);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->chunk_count(), 3u);
  EXPECT_EQ(map->length(2), 4 * MiB);
  EXPECT_EQ(map->last_byte(2), 20 * MiB - 1);
  map->mark_complete(0);
  map->mark_complete(2);
  EXPECT_EQ(map->completed_bytes(), 12 * MiB);
  EXPECT_EQ(map->missing_chunks(), std::vector<uint32_t>{1});

  // Numbers are stored lowest byte first: 20 MiB is 0x01400000 and becomes 00 00 40 01. After the
  // four-letter mark come the total and the chunk size in 8 bytes each, the chunk count in 4, then
  // one bit per chunk. Chunks 0 and 2 set bits 1 and 4, hence 0x05.
  const std::string expected = "KVDL" + bytes_of({0, 0, 0x40, 0x01, 0, 0, 0, 0}) +  // 20 MiB
                               bytes_of({0, 0, 0x80, 0, 0, 0, 0, 0}) +                // 8 MiB
                               bytes_of({3, 0, 0, 0}) + bytes_of({0x05});
  EXPECT_EQ(encode_resume_state(*map), expected);
}

TEST(ResumeState, SixtyFourMegabytesNeedOneMapByte) {
  auto map = ChunkMap::all_missing(64 * MiB, 8 * MiB);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->chunk_count(), 8u);
  for (uint32_t i = 0; i < 8; ++i) map->mark_complete(i);
  auto bytes = encode_resume_state(*map);
  // The header takes 4 + 8 + 8 + 4 = 24 bytes, and eight chunks fill exactly one map byte, with no
  // empty byte after it.
  EXPECT_EQ(bytes.size(), 25u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[24]), 0xFF);
  EXPECT_TRUE(map->all_complete());
}

TEST(ResumeState, SavedFileLoadsBackAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  auto part = dir / "brakka-1.0.zip.part";
  EXPECT_EQ(resume_state_path(part).filename(), "brakka-1.0.zip.part.chunks");
  // Seventeen full chunks and a last one of 3 bytes make 18. Marking 0, 9 and 17 touches all three
  // map bytes and leaves 15 missing, with 2 MiB + 3 bytes done.
  auto map = ChunkMap::all_missing(17 * MiB + 3, MiB);
  map->mark_complete(0);
  map->mark_complete(9);
  map->mark_complete(17);
  ASSERT_TRUE(save_resume_state(*map, resume_state_path(part)));
  EXPECT_FALSE(std::filesystem::exists(dir / "brakka-1.0.zip.part.chunks.tmp"));

  auto loaded = load_resume_state(part, 17 * MiB + 3, MiB);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->missing_chunks().size(), 15u);
  EXPECT_TRUE(loaded->is_complete(17));
  EXPECT_EQ(loaded->completed_bytes(), 2 * MiB + 3);

  delete_resume_state(part);
  EXPECT_FALSE(std::filesystem::exists(resume_state_path(part)));
  delete_resume_state(part);  // already gone: ignored
}

TEST(ResumeState, UnusableFilesAreIgnored) {
  auto map = ChunkMap::all_missing(20 * MiB, 8 * MiB);
  map->mark_complete(1);
  const std::string good = encode_resume_state(*map);
  // The unchanged bytes must decode first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(decode_resume_state(good, 20 * MiB, 8 * MiB));

  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  std::string wrong_count = good;
  // Offset 20 is the lowest byte of the chunk count, after 4 + 8 + 8 bytes. The sizes give 3
  // chunks, so a stored 4 contradicts them.
  wrong_count[20] = 4;
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t total;
    uint64_t chunk;
  };
  // 21 MiB would also be three chunks, so that row is refused through the stored total alone.
  const Case cases[] = {
      {"cut short by one byte", good.substr(0, good.size() - 1), 20 * MiB, 8 * MiB},
      {"one byte too long", good + '\0', 20 * MiB, 8 * MiB},
      {"header only", good.substr(0, 23), 20 * MiB, 8 * MiB},
      {"empty", "", 20 * MiB, 8 * MiB},
      {"foreign magic", wrong_magic, 20 * MiB, 8 * MiB},
      {"written for another total", good, 21 * MiB, 8 * MiB},
      {"written for another chunk size", good, 20 * MiB, 4 * MiB},
      {"inconsistent chunk count", wrong_count, 20 * MiB, 8 * MiB},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_resume_state(c.bytes, c.total, c.chunk)) << c.name;

  testing::TempDir dir;
  EXPECT_FALSE(load_resume_state(dir / "missing.part", 20 * MiB, 8 * MiB));
}

TEST(ResumeState, StaleTemporaryOfAnyKindIsReplacedAndAnUnwritableStateIsNamed) {
  testing::TempDir dir;
  auto map = ChunkMap::all_missing(20 * MiB, 8 * MiB);
  map->mark_complete(0);
  // A folder with something in it cannot be removed by a plain unlink or rmdir, so saving has to
  // clear the whole tree.
  std::filesystem::create_directories(dir / "x.part.chunks.tmp/leftover");
  ASSERT_TRUE(save_resume_state(*map, resume_state_path(dir / "x.part")));
  EXPECT_TRUE(load_resume_state(dir / "x.part", 20 * MiB, 8 * MiB));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.part.chunks.tmp"));

  std::filesystem::create_directories(dir / "y.part.chunks/leftover");  // neither rename nor write gets through
  auto saved = save_resume_state(*map, resume_state_path(dir / "y.part"));
  ASSERT_FALSE(saved);
  // The message names the final state file, not the temporary one.
  EXPECT_EQ(saved.error().message(), (dir / "y.part.chunks").string() + ": Is a directory");
}

TEST(ResumeState, ReadAsItStandsGivesTheLeadingRunOfCompleteChunks) {
  testing::TempDir dir;
  auto part = dir / "x.part";
  auto map = ChunkMap::all_missing(20 * MiB, 8 * MiB);
  ASSERT_TRUE(save_resume_state(*map, resume_state_path(part)));
  EXPECT_EQ(read_resume_state(part)->leading_complete_bytes(), 0u);
  map->mark_complete(0);
  map->mark_complete(2);
  ASSERT_TRUE(save_resume_state(*map, resume_state_path(part)));
  // No sizes are passed here: they come from the file itself.
  auto read = read_resume_state(part);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->total_size(), 20 * MiB);
  EXPECT_EQ(read->leading_complete_bytes(), 8 * MiB);  // chunk 1 is missing, so chunk 2 does not count
  EXPECT_EQ(ChunkMap::all_done(20 * MiB, 8 * MiB)->leading_complete_bytes(), 20 * MiB);

  // Keeps the 24 header bytes and drops the map byte, which must make the state unreadable.
  testing::write_text(resume_state_path(part), encode_resume_state(*map).substr(0, 24));
  EXPECT_FALSE(read_resume_state(part));
}

// Counts round up, so one byte over a full chunk needs a second. 2^40 chunks of one byte do not
// fit, and a chunk size of 0 has no count at all; both give nothing.
TEST(ChunkGeometry, ChunkCountMustFitThirtyTwoBits) {
  EXPECT_EQ(ChunkMap::count_for(8 * MiB - 1, 8 * MiB), 1u);
  EXPECT_EQ(ChunkMap::count_for(8 * MiB, 8 * MiB), 1u);
  EXPECT_EQ(ChunkMap::count_for(8 * MiB + 1, 8 * MiB), 2u);
  EXPECT_FALSE(ChunkMap::count_for(uint64_t{1} << 40, 1));
  EXPECT_FALSE(ChunkMap::count_for(100, 0));
}

}  // namespace
}  // namespace kivo

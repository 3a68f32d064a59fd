/*
 * Builds tar archives byte by byte, compresses them with zlib and checks what unpacking accepts. A
 * list of entries becomes headers and padded data, then a .tar.gz in a temporary folder, which is
 * unpacked into a folder beside it. Good archives must arrive with their content, links and
 * reduced permissions. Those with wrong names, links leading out, unsupported types, damaged bytes
 * or too much data must be refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <fmt/format.h>

#include "support/test_app.hpp"
#include "update/release_archive.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// One tar entry as a test writes it: any name, type, link target and content, so that hostile archives
// are as easy to make as good ones.
struct TarEntry {
  std::string name;
  // The tar type flag: '0' is a file, '1' a hard link, '2' a symbolic link, '3' a character
  // device, '5' a folder, '6' a fifo and 'x' a pax header.
  char type = '0';
  std::string data;
  std::string link;
  unsigned mode = 0644;
};

// Fills a zeroed 512-byte ustar header at its fixed offsets. Names and link targets beyond 100
// bytes are cut, so test entries must stay shorter.
std::string tar_header(const TarEntry& e) {
  std::string h(512, '\0');
  std::memcpy(h.data(), e.name.data(), std::min<size_t>(e.name.size(), 100));
  // Numbers are octal text. Seven digits and the closing NUL fill the 8-byte field exactly, so
  // mode 0755 becomes "0000755".
  std::snprintf(h.data() + 100, 8, "%07o", e.mode);
  std::snprintf(h.data() + 108, 8, "%07o", 0);
  std::snprintf(h.data() + 116, 8, "%07o", 0);
  // The size has eleven octal digits: the 21 bytes of kProgram's data give "00000000025".
  std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(e.data.size()));
  std::snprintf(h.data() + 136, 12, "%011o", 0);
  h[156] = e.type;
  std::memcpy(h.data() + 157, e.link.data(), std::min<size_t>(e.link.size(), 100));
  // The literal is split because "\000" would be read as a single octal escape. Together the parts
  // give the 8 bytes wanted: "ustar", a NUL and "00".
  std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  // The checksum is counted with its own field read as spaces, so this comes after all other
  // fields are set and before the sum.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  // Bytes are added as unsigned; with a signed char, values above 127 would lower the sum.
  for (unsigned char c : h) sum += c;
  // Writes six digits and a NUL, leaving the last of the eight spaces in place. Six digits are
  // enough: 512 * 255 is 130560, octal 377000.
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  return h;
}

std::string tar(const std::vector<TarEntry>& entries, bool end_marker = true) {
  std::string out;
  for (const auto& e : entries) {
    out += tar_header(e) + e.data;
    // Pads the data to a full 512-byte block: 21 bytes get 491 zeros. The outer remainder turns
    // 512 into 0, so empty data or an exact multiple gets no extra block.
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  // A tar ends with two zero blocks; leaving them out makes the archive without an end marker
  // below.
  if (end_marker) out.append(1024, '\0');
  return out;
}

fs::path gzip_file(const fs::path& path, const std::string& bytes) {
  gzFile f = gzopen(path.c_str(), "wb");
  // The length is passed on its own because tar bytes are full of NULs.
  gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(f);
  return path;
}

const TarEntry kProgram{"kivo-client-0.1.8/bin/kivo-client", '0', "#!/bin/sh\necho 0.1.8\n", "", 0755};

TEST(ReleaseArchive, UnpacksFilesFoldersAndInsideLinksKeepingOnlyTheExecutableBit) {
  TempDir dir;
  auto archive = gzip_file(dir / "a.tar.gz", tar({{"kivo-client-0.1.8/", '5'},
                                                   kProgram,
                                                   {"kivo-client-0.1.8/share/readme.txt", '0', "hello", "", 04777 & ~0111},
                                                   {"kivo-client-0.1.8/share/empty", '5'},
                                                   {"kivo-client-0.1.8/bin/kivo", '2', "", "kivo-client"},
                                                   {"kivo-client-0.1.8/share/up", '2', "", "../bin/kivo-client"}}));
  auto dest = dir / "out";
  // The second argument is the one top folder the archive must have. It is stripped on the way
  // out, so bin lands directly in dest.
  auto unpacked = unpack_release_archive(archive, "kivo-client-0.1.8", dest);
  ASSERT_TRUE(unpacked) << unpacked.error().message();
  EXPECT_EQ(testing::read_text(dest / "bin/kivo-client"), kProgram.data);
  EXPECT_EQ(testing::read_text(dest / "share/readme.txt"), "hello");
  EXPECT_EQ(fs::status(dest / "bin/kivo-client").permissions(), static_cast<fs::perms>(0755));
  // The entry's mode 04777 & ~0111 is 04666: setuid and writable for everyone, but not executable.
  // It comes out as plain 0644.
  EXPECT_EQ(fs::status(dest / "share/readme.txt").permissions(), static_cast<fs::perms>(0644));  // no setuid, no world write
  EXPECT_TRUE(fs::is_directory(dest / "share/empty"));
  EXPECT_EQ(fs::read_symlink(dest / "share/up"), "../bin/kivo-client");
}

TEST(ReleaseArchive, RefusesArchivesThatAreNotWhatTheyClaimOrReachOutside) {
  struct Case {
    const char* why;
    std::vector<TarEntry> entries;
  };
  // Links are judged from the folder that holds them: from bin, "../../x" goes first to the top
  // folder and then above it. With bin itself a link to ".", the file bin/kivo-client would be
  // written through that link. In the a and b pair, a names only its neighbour, but b leads out.
  const Case cases[] = {
      {"another version's folder", {{"kivo-client-0.1.9/bin/kivo-client", '0', "x"}}},
      {"entry beside the folder", {kProgram, {"evil.sh", '0', "x"}}},
      {"absolute path", {kProgram, {"/tmp/kivo-client-0.1.8/x", '0', "x"}}},
      {"dot-dot", {kProgram, {"kivo-client-0.1.8/../escape", '0', "x"}}},
      {"dot-dot deeper", {kProgram, {"kivo-client-0.1.8/bin/../../escape", '0', "x"}}},
      {"absolute link", {kProgram, {"kivo-client-0.1.8/etc", '2', "", "/etc"}}},
      {"link climbing out", {kProgram, {"kivo-client-0.1.8/bin/up", '2', "", "../../x"}}},
      {"write through a link", {{"kivo-client-0.1.8/bin", '2', "", "."}, {"kivo-client-0.1.8/bin/kivo-client", '0', "x"}}},
      // Each link alone stays inside; followed one through the other, d/t climbs out: d/s is d itself,
      // so s/../.. is the folder's parent.
      {"chain of links climbing out",
       {kProgram, {"kivo-client-0.1.8/d/s", '2', "", "."}, {"kivo-client-0.1.8/d/t", '2', "", "s/../.."}}},
      {"chain through a link to a link", {kProgram, {"kivo-client-0.1.8/a", '2', "", "b"}, {"kivo-client-0.1.8/b", '2', "", "../x"}}},
      {"link to nothing", {kProgram, {"kivo-client-0.1.8/share/gone", '2', "", "missing"}}},
      {"links in a loop", {kProgram, {"kivo-client-0.1.8/p", '2', "", "q"}, {"kivo-client-0.1.8/q", '2', "", "p"}}},
      {"hard link", {kProgram, {"kivo-client-0.1.8/bin/h", '1', "", "kivo-client-0.1.8/bin/kivo-client"}}},
      {"character device", {kProgram, {"kivo-client-0.1.8/null", '3'}}},
      {"fifo", {kProgram, {"kivo-client-0.1.8/pipe", '6'}}},
      {"pax header", {{"././@PaxHeader", 'x', "30 path=kivo-client-0.1.8/evil\n"}, kProgram}},
      {"duplicate file", {kProgram, kProgram}},
      {"only the folder", {{"kivo-client-0.1.8/", '5'}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto archive = gzip_file(dir / "a.tar.gz", tar(c.entries));
    auto result = unpack_release_archive(archive, "kivo-client-0.1.8", dir / "out");
    ASSERT_FALSE(result) << c.why;
    EXPECT_TRUE(result.error().is(ErrorKind::Integrity)) << c.why << ": " << result.error().message();
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape")) << c.why;
  }
}

TEST(ReleaseArchive, RefusesDamagedStreams) {
  TempDir dir;
  auto good = tar({kProgram});
  std::string bad_checksum = good;
  // Flips the lowest bit of the name's first byte, so 'k' (107) becomes 'j' (106) and the bytes
  // add up to one less than the stored checksum.
  bad_checksum[0] ^= 1;
  std::string plain_tar_path = (dir / "plain.tar").string();
  testing::write_text(plain_tar_path, good);
  auto gz = gzip_file(dir / "good.tar.gz", good);
  std::string gz_bytes = testing::read_text(gz);
  struct Case {
    const char* why;
    fs::path file;
  };
  const Case cases[] = {
      {"not gzip", plain_tar_path},
      {"bad header checksum", gzip_file(dir / "sum.tar.gz", bad_checksum)},
      {"no end marker", gzip_file(dir / "end.tar.gz", tar({kProgram}, false))},
      {"cut in the middle of the file data", gzip_file(dir / "cut.tar.gz", good.substr(0, 600))},
      {"compressed stream cut short", [&] {
         testing::write_text(dir / "short.tar.gz", gz_bytes.substr(0, gz_bytes.size() / 2));
         return dir / "short.tar.gz";
       }()},
  };
  for (const auto& c : cases) {
    // Each case gets its own output folder, so nothing left by one refusal can affect the next.
    auto out = dir / ("out-" + c.file.filename().string());
    auto result = unpack_release_archive(c.file, "kivo-client-0.1.8", out);
    EXPECT_FALSE(result) << c.why;
  }
  // The same bytes undamaged must unpack; otherwise the refusals above would prove nothing.
  EXPECT_TRUE(unpack_release_archive(gz, "kivo-client-0.1.8", dir / "out-good"));
}

TEST(ReleaseArchive, StopsAtTheUnpackedSizeLimit) {
  TempDir dir;
  // The 1048576 zeros are twice the limit of 524288 but compress to very little, so only counting
  // unpacked bytes can catch them.
  auto archive = gzip_file(dir / "big.tar.gz", tar({kProgram, {"kivo-client-0.1.8/zeros", '0', std::string(1 << 20, '\0')}}));
  auto result = unpack_release_archive(archive, "kivo-client-0.1.8", dir / "out", {.max_unpacked_bytes = 1 << 19});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("size limit"), std::string::npos) << result.error().message();
}

}  // namespace
}  // namespace kivo

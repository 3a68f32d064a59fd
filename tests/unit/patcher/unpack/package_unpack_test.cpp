/*
 * Unpacks real zip files from a temporary folder and checks what lands in the staging folder,
 * which error comes back and which progress events were sent. Archives that write_zip does not
 * produce directly are made by writing a good one and then changing bytes at the header offsets of
 * the zip format, keeping lengths equal so that stored offsets stay right. Entries are unpacked by
 * more than one thread, so several tests pick entry sizes that make the threads race and then
 * demand the result of working in archive order. The fixture holds the paths, the cancel flag and
 * the app context; its unpack() reads the context at the call, so a test must swap the event sink
 * or disk beforehand.
 */
#include "patcher/unpack/package_unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "app/app_context.hpp"
#include "patcher/unpack/enclosed_name.hpp"
#include "support/test_app.hpp"
#include "unit/patcher/unpack/zip_fixture.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::FixedDiskSpace;
using testing::read_text;
using testing::TempDir;
using testing::write_zip;
using testing::ZipEntry;

// Sets a flag when a chosen event arrives (about a chosen file, when one is named), as a player pressing
// Cancel would.
class CancelOnEvent final : public EventSink {
 public:
  // The flag is held by reference and is the same one the unpacking reads, so it must outlive this
  // sink. An empty file name matches an event about whatever file.
  CancelOnEvent(std::string event, std::atomic<bool>& flag, std::string file = {})
      : event_(std::move(event)), file_(std::move(file)), flag_(flag) {}
  // Records first, so the event that triggers the cancel is in the record too. It returns success
  // even then: the unpacking has to stop because of the flag, not because sending an event failed.
  Status emit(std::string_view event, const Json& payload) override {
    recorded.emit(event, payload);
    // Testing the flag first keeps trigger at the first matching event. The payload's current_file
    // is read just when a file was named, so events without that key can be awaited as well.
    if (!flag_ && event == event_ && (file_.empty() || payload["current_file"] == file_)) {
      trigger = payload;
      flag_ = true;
    }
    return {};
  }
  RecordingEventSink recorded;
  Json trigger;  // the event that set the flag

 private:
  std::string event_;
  std::string file_;
  std::atomic<bool>& flag_;
};

struct UnpackFixture : ::testing::Test {
  // Declared first because package and staging are built from it, and members are initialised in
  // order of declaration.
  TempDir dir;
  fs::path package = dir / "game.zip";
  fs::path staging = dir / "games" / "brakka.staging";
  std::atomic<bool> cancel{false};
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  AppContext app;

  UnpackFixture() {
    app.events = events;
    app.tuning.delay_scale = 0.01;
  }
  // The reporter is made anew from app on each call, and the disk is passed as a plain pointer
  // that app keeps alive. Assigning app.events or app.disk therefore takes effect at the next
  // call.
  Status unpack() { return unpack_package(JobReporter::of(app, "brakka"), app.disk.get(), package, staging, cancel); }
};

// The result uses forward slashes and has no dot parts or trailing slash; a name that cannot be
// placed inside the folder gives nullopt.
TEST(EnclosedName, KeepsNamesInsideTheFolderAndRefusesTheRest) {
  struct Case {
    std::string raw;
    std::optional<std::string> expected;
  };
  // Two dots take back one folder and are refused once none is left: a/../b.txt enters a, leaves
  // it and gives b.txt, while a/../../evil.dll would climb above the start. Backslashes separate
  // parts in the same way. The last row passes a length of 3, since the string would otherwise end
  // at its NUL.
  const std::vector<Case> cases = {
      {"Brakka.exe", "Brakka.exe"},
      {"client\\x64\\brk64.exe", "client/x64/brk64.exe"},
      {"./core//client/./a.py", "core/client/a.py"},
      {"a/../b.txt", "b.txt"},
      {"core/", "core"},
      {"../evil.dll", std::nullopt},
      {"a/../../evil.dll", std::nullopt},
      {"a\\..\\..\\evil.dll", std::nullopt},
      {"/etc/x", std::nullopt},
      {"\\Windows\\x.dll", std::nullopt},
      {"C:\\Windows\\x.dll", std::nullopt},
      {"c:x.dll", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(enclosed_name(c.raw), c.expected) << c.raw;
}

TEST_F(UnpackFixture, ExtractsFilesFoldersAndBackslashNamesWithProgress) {
  // The third value is the Unix mode, where 0100000 marks a regular file and the low digits are
  // permissions. The unpacked Brakka.exe must keep its owner's execute bit and readme.txt must not
  // gain one.
  write_zip(package, {{"core/", ""},
                      {"core/client/battle_hook.py.sealed", "sealed"},
                      {"client\\x64\\brk64.exe", "binary"},
                      {"Brakka.exe", "#!/bin/sh\n", 0100755},
                      {"readme.txt", "hello", 0100644}});
  ASSERT_TRUE(unpack());
  EXPECT_EQ(read_text(staging / "core/client/battle_hook.py.sealed"), "sealed");
  EXPECT_EQ(read_text(staging / "client/x64/brk64.exe"), "binary");
  struct stat info {};
  ASSERT_EQ(::stat((staging / "Brakka.exe").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  ASSERT_EQ(::stat((staging / "readme.txt").c_str(), &info), 0);
  EXPECT_FALSE(info.st_mode & S_IXUSR);

  auto progress = events->payloads("unpack-progress");
  ASSERT_FALSE(progress.empty());
  const auto& last = progress.back();
  // Compares text, so the order of the keys is fixed too. The folder entry counts as a file done,
  // which makes 5, and the bytes are 6 + 6 + 10 + 5 = 27.
  EXPECT_EQ(last.dump(), R"({"game_id":"brakka","files_done":5,"files_total":5,"bytes_done":27,)"
                         R"("bytes_total":27,"percentage":100.0,"current_file":"readme.txt"})");
  // The entry stored with backslashes is reported with forward slashes.
  for (const auto& p : progress) EXPECT_EQ(p["current_file"].get<std::string>().find('\\'), std::string::npos);
}

TEST_F(UnpackFixture, RefusesEntriesThatWouldLeaveTheStagingFolder) {
  const std::vector<std::string> unsafe = {"../evil.dll", "/tmp/kivo-evil.dll", "C:\\x.dll", "a/../../evil.dll"};
  for (const auto& name : unsafe) {
    // Without this, files from the round before would satisfy or spoil the checks below.
    fs::remove_all(staging);
    write_zip(package, {{"first.txt", "kept"}, {name, "payload"}, {"after.txt", "never"}});
    auto result = unpack();
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message(), "Integrity check failed: archive contains an unsafe file path (entry '" + name + "')");
    EXPECT_EQ(read_text(staging / "first.txt"), "kept");
    EXPECT_FALSE(fs::exists(staging / "after.txt"));
    // Staging is games/brakka.staging, so ../evil.dll would land in games. So would
    // a/../../evil.dll, since its first two dots merely undo a.
    EXPECT_FALSE(fs::exists(dir / "games" / "evil.dll"));
    EXPECT_FALSE(fs::exists(dir / "evil.dll"));
    EXPECT_FALSE(fs::exists("/tmp/kivo-evil.dll"));
  }
}

// A NUL in a name cannot reach libzip's callers (it shows one as a blank): such an entry is refused as
// any unsafe name is, not written under another name. A file whose name is empty, or names the folder
// itself, is refused as a malformed archive, not tried as a file where the folder is.
TEST_F(UnpackFixture, RefusesNamesWithANulAndFilesWithoutAName) {
  // The lengths 12 and 18 count the embedded NUL, at which the literals would otherwise end. The
  // messages show it as a question mark.
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {{std::string("evil.txt\0.sh", 12),
                "Integrity check failed: archive contains an unsafe file path (entry 'evil.txt?.sh')"},
               {std::string("client/\0/brk64.exe", 18),
                "Integrity check failed: archive contains an unsafe file path (entry 'client/?/brk64.exe')"},
               {"", "Archive error: an entry has no file name"},
               {".", "Archive error: an entry has no file name (entry '.')"},
               {"client/..", "Archive error: an entry has no file name (entry 'client/..')"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    fs::remove_all(staging);
    // libzip takes names as C strings: a stand-in byte is written, then turned into the NUL.
    std::string written = c.name;
    std::replace(written.begin(), written.end(), '\0', '#');
    write_zip(package, {{"first.txt", "kept"}, {written, "payload"}, {"after.txt", "never"}});
    std::string bytes = read_text(package);
    // The name stands in the entry's local header and again in the central directory, so each
    // occurrence is replaced. The replacement is equally long, which keeps the archive's offsets
    // valid. An empty name would match at every position and is skipped.
    for (size_t at = bytes.find(written); !written.empty() && at != std::string::npos; at = bytes.find(written, at + 1))
      bytes.replace(at, written.size(), c.name);
    testing::write_text(package, bytes);
    auto result = unpack();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(read_text(staging / "first.txt"), "kept");
    // Just first.txt may exist, which also rules out the refused entry having been written under
    // an altered name.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(staging), fs::recursive_directory_iterator()), 1);
  }
}

// The same archive with its directory's end in ZIP64 form (as more than 65535 entries or 4 GiB need):
// the end record's fields are saturated and name a ZIP64 record through its locator.
std::string in_zip64_form(const std::string& archive) {
  // The end record is 22 bytes when the archive has no comment, so this works just for archives
  // without one.
  const size_t end_at = archive.size() - 22;
  auto field = [&](size_t at, int width) {
    uint64_t value = 0;
    // Zip numbers are little-endian: the byte at position i counts 8 * i bits up. Offsets are
    // relative to the old end record, where 10 holds the entry count, 12 the directory's size and
    // 16 its offset.
    for (int i = 0; i < width; ++i) value |= uint64_t{static_cast<uint8_t>(archive[end_at + at + i])} << (8 * i);
    return value;
  };
  auto put = [](std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  std::string out = archive.substr(0, end_at) + "PK\x06\x06";
  // The first value is the record's size without its signature and the size field itself: 2 + 2 +
  // 4 + 4 + 4 * 8 = 44. The count, size and offset of the directory are copied from the old end
  // record into 8-byte fields.
  for (auto [value, width] : {std::pair<uint64_t, int>{44, 8}, {45, 2}, {45, 2}, {0, 4}, {0, 4}, {field(10, 2), 8},
                              {field(10, 2), 8}, {field(12, 4), 8}, {field(16, 4), 8}})
    put(out, value, width);
  out += "PK\x06\x07";
  put(out, 0, 4);
  // The ZIP64 record was put where the old end record began, so end_at is the offset its locator
  // has to give.
  put(out, end_at, 8);
  put(out, 1, 4);
  out += "PK\x05\x06";
  for (auto [value, width] : {std::pair<uint64_t, int>{0, 2}, {0, 2}, {0xFFFF, 2}, {0xFFFF, 2}, {0xFFFFFFFF, 4},
                              {0xFFFFFFFF, 4}, {0, 2}})
    put(out, value, width);
  return out;
}

TEST_F(UnpackFixture, ANulInANameIsFoundThroughAZip64DirectoryEndToo) {
  write_zip(package, {{"first.txt", "kept"}, {"evil.txt#.sh", "payload"}});
  std::string bytes = read_text(package);
  // The marker is at index 8, right after the 8 characters of evil.txt. Both headers hold the
  // name, so both are changed, and this happens before the end of the archive is rebuilt.
  for (size_t at = bytes.find("evil.txt#.sh"); at != std::string::npos; at = bytes.find("evil.txt#.sh", at + 1))
    bytes[at + 8] = '\0';
  testing::write_text(package, in_zip64_form(bytes));
  auto result = unpack();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Integrity check failed: archive contains an unsafe file path (entry 'evil.txt?.sh')");
  EXPECT_EQ(read_text(staging / "first.txt"), "kept");
  // The blank is how libzip shows the NUL, so this is the name the file would get if that view
  // were believed.
  EXPECT_FALSE(fs::exists(staging / "evil.txt .sh"));
}

TEST_F(UnpackFixture, RefusesSymbolicLinkEntries) {
  // Mode 0120777 marks the entry as a symbolic link, and the entry's data is the link's target.
  write_zip(package, {{"link", "/etc/passwd", 0120777}});
  auto result = unpack();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Integrity check failed: archive contains a symlink, which is not allowed (entry 'link')");
  EXPECT_FALSE(fs::exists(staging / "link"));
  // exists() follows a link and says no when the target is missing, so the link itself is looked
  // for as well.
  EXPECT_FALSE(fs::is_symlink(staging / "link"));
}

TEST_F(UnpackFixture, EmptyArchiveCreatesTheFolderAndEmitsNothing) {
  // The 4-byte signature and 18 zero bytes form a 22-byte end record that lists no entries.
  testing::write_text(package, std::string("PK\x05\x06", 4) + std::string(18, '\0'));  // libzip writes no empty archive
  ASSERT_TRUE(unpack());
  EXPECT_TRUE(fs::is_directory(staging));
  EXPECT_TRUE(events->events().empty());
}

TEST_F(UnpackFixture, OverwritesArchivedFilesAndLeavesOthers) {
  // Longer than the new content on purpose: writing over it without cutting the file first would
  // leave "new old old".
  testing::write_text(staging / "client/rudy.dat", "old old old");
  testing::write_text(staging / "user.cfg", "mine");
  write_zip(package, {{"client/rudy.dat", "new"}});
  ASSERT_TRUE(unpack());
  EXPECT_EQ(read_text(staging / "client/rudy.dat"), "new");
  EXPECT_EQ(read_text(staging / "user.cfg"), "mine");
}

TEST_F(UnpackFixture, ArchiveAndDataFaultsHaveTheirKinds) {
  // A package that cannot be opened is an Io error, whereas a file that opens but is not a zip is
  // a Zip error.
  EXPECT_EQ(unpack().error().kind(), ErrorKind::Io);  // no package at all

  testing::write_text(package, "this is not a zip archive");
  EXPECT_EQ(unpack().error().kind(), ErrorKind::Zip);

  // Flip one byte of a stored entry's data: the CRC check fails while reading.
  const std::string data(4096, 'x');
  // The last value stores the data uncompressed, so the 4096 letters can be found in the file as
  // they are and one of them changed.
  write_zip(package, {{"data.bin", data, std::nullopt, true}});
  std::string bytes = read_text(package);
  auto at = bytes.find(data);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'y';
  testing::write_text(package, bytes);
  auto result = unpack();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(result.error().message(), "CRC error (entry 'data.bin')");
}

// Writes four bytes in place, lowest first, so the archive keeps its length. The caller must make
// sure that at + 3 is inside the string.
void put_u32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}
uint32_t get_u32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // Starts from the highest byte and shifts it up as the lower ones follow, undoing put_u32.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST_F(UnpackFixture, DamagedDeflatedEntriesAreReadErrors) {
  std::string text;
  // The changing numbers keep the text from compressing to almost nothing. The garbling case
  // overwrites 64 bytes from the middle of the compressed stream, which must therefore be at least
  // 128 bytes long.
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the script\n";
  write_zip(package, {{"data/script.txt", text}});
  const std::string good = read_text(package);
  // The sole entry's local header starts the file. The central directory is found by its
  // signature.
  const size_t local = 0, central = good.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  const uint32_t compressed = get_u32(good, local + 18);
  // The local header has 30 fixed bytes, then the name and the extra field. One 4-byte read at 26
  // gets both lengths, the name's in the low half and the extra field's in the high half. For the
  // 15-byte name data/script.txt without an extra field, the data starts at 45.
  const size_t data = local + 30 + (get_u32(good, local + 26) & 0xffff) + (get_u32(good, local + 26) >> 16);

  // The offsets in the cases come in pairs, local header and central directory: 14 and 16 for the
  // CRC, 18 and 20 for the compressed size, 22 and 24 for the full size.
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  // Fields are changed in the local header and in the central directory alike.
  const std::vector<Case> cases = {
      {"crc differs", [&](std::string& b) { put_u32(b, local + 14, 1234); put_u32(b, central + 16, 1234); }},
      {"size larger", [&](std::string& b) { put_u32(b, local + 22, text.size() + 1); put_u32(b, central + 24, text.size() + 1); }},
      {"size smaller", [&](std::string& b) { put_u32(b, local + 22, text.size() - 1); put_u32(b, central + 24, text.size() - 1); }},
      {"stream cut short", [&](std::string& b) { put_u32(b, local + 18, compressed / 2); put_u32(b, central + 20, compressed / 2); }},
      {"garbled data", [&](std::string& b) { for (size_t i = 0; i < 64; ++i) b[data + compressed / 2 + i] = '\xff'; }},
  };
  for (const auto& c : cases) {
    // Damage is done to a copy, so faults do not add up from case to case.
    std::string bytes = good;
    c.damage(bytes);
    testing::write_text(package, bytes);
    auto result = unpack();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::Io) << c.name << ": " << result.error().message();
    // The wording before the entry's name differs with the fault, so just the ending is compared.
    EXPECT_TRUE(result.error().message().ends_with(" (entry 'data/script.txt')")) << c.name << ": " << result.error().message();
  }
}

// Whatever goes wrong with one entry, the error says which entry it was: what the file system refused,
// and a compression method the archive reader cannot undo (named with its number and name). Names that
// are not plain text are shown so that they cannot break the line.
TEST_F(UnpackFixture, AnErrorAboutOneEntryNamesIt) {
  // The first entry makes core a file, so the second cannot have a folder of that name.
  write_zip(package, {{"core", "a file"}, {"core/data.bin", "inside"}});
  EXPECT_EQ(unpack().error().message(), "Not a directory (entry 'core/data.bin')");

  fs::remove_all(staging);
  // Longer than the 255 bytes that common file systems allow for one name. The message keeps the
  // first 160 characters and marks the cut with dots.
  const std::string long_name(300, 'n');
  write_zip(package, {{long_name + ".bin", "x"}});
  EXPECT_EQ(unpack().error().message(), "File name too long (entry '" + std::string(160, 'n') + "...')");

  fs::remove_all(staging);
  write_zip(package, {{"music/theme.ogg", std::string(5000, 'm')}});
  std::string bytes = read_text(package);
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // The method is a 2-byte field, at offset 8 in the local header and 10 in the central directory.
  // Its high byte is already 0, so setting the low byte is enough.
  bytes[8] = 9;  // deflate64, in the local header and in the central directory
  bytes[central + 10] = 9;
  testing::write_text(package, bytes);
  auto result = unpack();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Zip);
  EXPECT_EQ(result.error().message(),
            "Archive error: Compression method not supported (entry 'music/theme.ogg', method 9: deflate64)");

  fs::remove_all(staging);
  write_zip(package, {{"bad\tname\r\n/../../x.dll", "payload"}});
  // The tab, carriage return and line feed each become a question mark. The backslash in the
  // expected text merely stops two question marks and a slash from being read as a trigraph.
  EXPECT_EQ(unpack().error().message(),
            "Integrity check failed: archive contains an unsafe file path (entry 'bad?name?\?/../../x.dll')");
}

TEST_F(UnpackFixture, AStoredEntryLongerThanDeclaredIsCutAtItsDeclaredSize) {
  const std::string data(1 << 20, 's');
  const uint32_t declared = 1000;
  write_zip(package, {{"data.bin", data, std::nullopt, true}});
  std::string bytes = read_text(package);
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // Offset 22 in the local header and 24 in the central directory hold the full size. The
  // compressed size is left at 1 MiB, so there is far more data than the 1000 bytes declared.
  put_u32(bytes, 22, declared);
  put_u32(bytes, central + 24, declared);
  testing::write_text(package, bytes);
  auto result = unpack();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io) << result.error().message();
  // The error alone is not enough: what was written before it may not exceed the declared size
  // either.
  EXPECT_LE(fs::file_size(staging / "data.bin"), declared);
}

// libzip hands out a stored entry whose compressed size is 0 as empty, whatever size it declares.
TEST_F(UnpackFixture, AStoredEntryWithNoBytesIsHeldToItsDeclaredSize) {
  write_zip(package, {{"data.bin", "hi", std::nullopt, true}});
  std::string bytes = read_text(package);
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  put_u32(bytes, 18, 0);            // compressed size in the local header
  put_u32(bytes, central + 20, 0);  // and in the central directory
  testing::write_text(package, bytes);
  auto result = unpack();
  ASSERT_FALSE(result);
  // The entry still declares 2 bytes and delivers none, so an empty file must not pass as a
  // success.
  EXPECT_EQ(result.error().kind(), ErrorKind::Io) << result.error().message();
}

TEST_F(UnpackFixture, APackageLargerThanTheFreeSpaceIsRefusedBeforeAnythingIsWritten) {
  // 48 MiB of zeros packs into a few dozen kilobytes.
  write_zip(package, {{"small.txt", "first"}, {"client/assets.npk", std::string(48 << 20, '\0')}});
  // The sum of both entries' full sizes: 5 bytes for "first" and 48 MiB of zeros. The package's
  // own small size plays no part.
  const uint64_t unpacked = 5 + (uint64_t{48} << 20);
  struct Case {
    uint64_t free;
    bool refused;
  };
  // Exactly the needed space is enough and one byte less is not. A reported 0 lets the unpacking
  // go ahead instead of counting as a full disk.
  const std::vector<Case> cases = {{uint64_t{16} << 20, true}, {unpacked - 1, true}, {unpacked, false}, {0, false}};
  for (const auto& c : cases) {
    fs::remove_all(staging);
    app.disk = std::make_shared<FixedDiskSpace>(c.free);
    auto result = unpack();
    if (!c.refused) {
      EXPECT_TRUE(result) << c.free;
      continue;
    }
    ASSERT_FALSE(result) << c.free;
    EXPECT_EQ(result.error().kind(), ErrorKind::Validation);
    // The staging folder itself must be absent, so the space check has to come before the folder
    // is created.
    EXPECT_FALSE(fs::exists(staging)) << c.free;
  }
  app.disk = std::make_shared<FixedDiskSpace>(uint64_t{16} << 20);
  // Sizes are shown in GB with two decimals: 16 MiB gives 0.02 and a little over 48 MiB gives
  // 0.05.
  EXPECT_EQ(unpack().error().message(),
            "Insufficient disk space on target drive (0.02 GB free, 0.05 GB required). Free up disk space or choose "
            "another folder in Settings.");
}

TEST_F(UnpackFixture, CancelStopsWithinOneBlockOfALargeEntry) {
  // The other thread may write after.txt before the cancel; the large entry stops within one block of it.
  auto sink = std::make_shared<CancelOnEvent>("unpack-progress", cancel, "client/assets.npk");
  app.events = sink;
  // At 4 MiB the first entry spans 16 blocks of 262144 bytes, which leaves plenty unwritten when
  // the cancel arrives.
  write_zip(package, {{"client/assets.npk", std::string(4 << 20, 'a')}, {"after.txt", "never"}});
  auto result = unpack();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
  const auto written = fs::file_size(staging / "client/assets.npk");
  EXPECT_GT(written, 0u);
  // bytes_done covers the whole package, so it may include the 5 bytes of after.txt. That loosens
  // the limit slightly but cannot make it fail wrongly.
  EXPECT_LE(written, sink->trigger["bytes_done"].get<uint64_t>() + 262144u);
}

// `count` entries with distinct contents, the larger ones first, about `unit` bytes per place from the end.
std::vector<ZipEntry> numbered_entries(size_t count, size_t unit = 40000) {
  std::vector<ZipEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = "data/d" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".bin";
    // With 12 entries and a unit of 10, the first has 120 bytes and the last 1 * 10 + 11 = 21.
    // Letters repeat after 26 entries, but the sizes still differ, so contents that got swapped
    // would be noticed.
    entries.push_back({name, std::string((count - i) * unit + i, static_cast<char>('A' + i % 26))});
  }
  return entries;
}

TEST_F(UnpackFixture, EntriesBeforeAnUnsafeOneAreWrittenAndNoneAfterIt) {
  auto entries = numbered_entries(12, 10);  // small: the threads race each other to the unsafe entry
  // Entries 0 to 3 come before this one and must be complete even though the unpacking fails.
  // Those after it must not be left on disk, even if another thread got to them first.
  entries[4] = {"../evil.dll", "payload"};
  write_zip(package, entries);
  auto result = unpack();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Integrity check failed: archive contains an unsafe file path (entry '../evil.dll')");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i < 4) {
      EXPECT_EQ(read_text(staging / entries[i].name), entries[i].data) << i;
    } else {
      EXPECT_FALSE(fs::exists(staging / entries[i].name)) << i;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "games" / "evil.dll"));
}

TEST_F(UnpackFixture, ADamagedEntryFailsWithItsOwnErrorAheadOfALaterRefusal) {
  // The damaged entry is large and its CRC is only checked at its end, so the other thread reaches the
  // unsafe entry long before.
  auto entries = numbered_entries(8);
  const std::string damaged(8 << 20, 'q');
  // Stored uncompressed, so that the data can be found in the package and a byte near its end
  // changed.
  entries[3] = {"client/assets.npk", damaged, std::nullopt, true};
  entries[4] = {"four.txt", "4"};
  entries[5] = {"five.txt", "5"};
  entries[6] = {"../evil.dll", "payload"};
  write_zip(package, entries);
  std::string bytes = read_text(package);
  auto at = bytes.find(damaged);
  ASSERT_NE(at, std::string::npos);
  bytes[at + damaged.size() - 10] = 'r';
  testing::write_text(package, bytes);

  auto result = unpack();
  ASSERT_FALSE(result);
  // Io is the CRC failure of entry 3. The refusal of entry 6 may be discovered earlier, but the
  // error reported is the one that comes first in the archive.
  EXPECT_EQ(result.error().kind(), ErrorKind::Io) << result.error().message();
  // Entries ahead of the damaged one must be whole. Nothing is asked of entries 4 and 5, which lie
  // between the damaged and the refused one.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(read_text(staging / entries[i].name), entries[i].data) << i;
  EXPECT_FALSE(fs::exists(staging / entries[7].name));
}

TEST_F(UnpackFixture, EntriesThatShareAPathEndAsInArchiveOrder) {
  // Large so that the small entry after it would finish first if both were simply written at once,
  // leaving the older content or a mixture.
  const std::string large(4 << 20, 'o');
  // Two names for one file: the later entry wins.
  write_zip(package, {{"dup.txt", large}, {"other.txt", "x"}, {"sub/../dup.txt", "new"}});
  ASSERT_TRUE(unpack());
  EXPECT_EQ(read_text(staging / "dup.txt"), "new");

  // A file where a later entry needs a folder: the file is written, the later entry fails.
  fs::remove_all(staging);
  write_zip(package, {{"x", large}, {"x/y", "inner"}});
  auto result = unpack();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  ASSERT_TRUE(fs::is_regular_file(staging / "x"));
  // The full size shows that the earlier entry was finished and not abandoned when the later one
  // failed.
  EXPECT_EQ(fs::file_size(staging / "x"), large.size());
}

TEST_F(UnpackFixture, ManyEntriesArriveWholeWithRisingEventsAndTheClosingOneLast) {
  const auto entries = numbered_entries(60);
  write_zip(package, entries);
  ASSERT_TRUE(unpack());
  // With the default unit of 40000 the 60 entries add up to 40000 * 1830 + 1770 = 73201770 bytes.
  uint64_t bytes_total = 0;
  for (const auto& entry : entries) {
    EXPECT_EQ(read_text(staging / entry.name), entry.data) << entry.name;
    bytes_total += entry.data.size();
  }
  auto progress = events->payloads("unpack-progress");
  // The loop below compares neighbours, so it would check nothing with fewer than two events.
  ASSERT_GE(progress.size(), 2u);
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i]["bytes_done"], progress[i - 1]["bytes_done"]) << i;
    EXPECT_GE(progress[i]["files_done"], progress[i - 1]["files_done"]) << i;
  }
  // A count of 60 is kept for the closing event, so a listener can take it as the end.
  for (size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LT(progress[i]["files_done"], 60) << i;
  // The closing event names the last entry in the archive, whichever entry a thread finished last.
  EXPECT_EQ(progress.back(), (Json{{"game_id", "brakka"}, {"files_done", 60}, {"files_total", 60},
                                  {"bytes_done", bytes_total}, {"bytes_total", bytes_total},
                                  {"percentage", 100.0}, {"current_file", entries.back().name}}));
}

}  // namespace
}  // namespace kivo

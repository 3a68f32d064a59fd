// The engine against package hosts other than nginx: Debian's apache2, lighttpd and busybox httpd,
// python's http.server (no ranges at all) and nginx over TLS offering HTTP/2. On each a fresh download
// arrives whole, and one cancelled at 40% resumes without asking again for what the first run kept.
#include <gmock/gmock.h>

#include <thread>

#include "engine_fixture.hpp"
#include "held_bytes.hpp"
#include "nginx_host.hpp"
#include "other_hosts.hpp"

namespace kivo::testing {
namespace {

using Kind = OtherHost::Kind;

constexpr uint64_t kSize = 40 * MiB;
const std::string kResumedName = "brakka-resumed.zip";

class OtherHosts : public EngineTest {
 protected:
  OtherHosts() {
    // apache2 serves as www-data.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    package = make_package(kSize);
    write_text(dir / "www" / "brakka.zip", package);
    std::filesystem::permissions(dir / "www", std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    std::filesystem::permissions(dir / "www" / "brakka.zip", std::filesystem::perms::owner_read |
                                                                 std::filesystem::perms::owner_write |
                                                                 std::filesystem::perms::others_read);
    std::filesystem::create_hard_link(dir / "www" / "brakka.zip", dir / "www" / kResumedName);
  }

  DownloadRequest request_at(const std::string& url) const {
    DownloadRequest r;
    r.expected_size = kSize;
    r.game_id = "brakka";
    r.url = url;
    r.part_path = part();
    return r;
  }

  // What the part file holds for sure: its records, or a streamed file's length.
  std::vector<ByteRange> kept() const {
    if (std::filesystem::exists(resume_state_path(part()))) return held_bytes(part());
    const auto length = std::filesystem::exists(part()) ? std::filesystem::file_size(part()) : 0;
    return length ? std::vector<ByteRange>{{0, length - 1}} : std::vector<ByteRange>{};
  }
  static uint64_t total_of(const std::vector<ByteRange>& ranges) {
    uint64_t sum = 0;
    for (const auto& r : ranges) sum += r.last + 1 - r.first;
    return sum;
  }

  // A fresh download, then one cancelled once 40% is kept and resumed, the resumed run through a name of
  // its own for the same file, so that what a host logs late of the earlier runs is told apart. `url` and
  // `ranges` give a file name's address and what the host logged for it (nothing for a host that does
  // not log ranges).
  void fresh_and_resumed(const std::function<std::string(const std::string&)>& url,
                         const std::function<std::vector<std::string>(const std::string&)>& ranges) {
    auto fresh = download(request_at(url("brakka.zip")));
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_TRUE(part_bytes() == package);

    std::filesystem::remove(part());
    delete_download_records(part());
    auto slowed = request_at(url("brakka.zip"));
    slowed.rate_limit = [] { return uint64_t{30'000'000}; };
    std::optional<Result<uint64_t>> first;
    std::thread worker([&] { first = download(slowed); });
    ASSERT_TRUE(eventually([&] { return total_of(kept()) >= kSize * 2 / 5; }));
    flags.cancel->store(true);
    worker.join();
    flags.cancel->store(false);
    ASSERT_FALSE(*first);
    EXPECT_TRUE(first->error().is(ErrorKind::Cancelled));

    const auto held = kept();
    auto resumed = download(request_at(url(kResumedName)));
    ASSERT_TRUE(resumed) << resumed.error().message();
    EXPECT_TRUE(part_bytes() == package);
    if (ranges("brakka.zip").empty()) return;  // a host that logs no ranges
    std::vector<std::string> logged;
    uint64_t asked = 0;
    // lighttpd writes its log a moment later.
    eventually([&] {
      logged = ranges(kResumedName);
      asked = 0;
      for (const auto& range : logged)
        if (const auto bytes = asked_bytes(range, kSize)) asked += bytes->last + 1 - bytes->first;
      return asked >= kSize - total_of(held);
    }, std::chrono::seconds(5));
    EXPECT_EQ(asked, kSize - total_of(held));
    for (const auto& range : logged)
      if (const auto bytes = asked_bytes(range, kSize)) {
        for (const auto& h : held) EXPECT_FALSE(h.overlaps(*bytes)) << range << " asks again for " << h.first << "-" << h.last;
      }
  }

  std::string package;
};

TEST_F(OtherHosts, FreshAndResumedDownloadsArriveWholeOnEachHost) {
  for (Kind kind : {Kind::Apache, Kind::Lighttpd, Kind::Busybox, Kind::PythonHttp}) {
    SCOPED_TRACE(OtherHost::name(kind));
    if (!OtherHost::available(kind)) {
      ADD_FAILURE() << OtherHost::name(kind) << " is not installed (scripts/install-deps.sh installs it)";
      continue;
    }
    std::filesystem::remove(part());
    delete_download_records(part());
    OtherHost host(kind, dir / OtherHost::name(kind).substr(0, 6), dir / "www");
    ASSERT_TRUE(host.started());
    fresh_and_resumed([&](const std::string& name) { return host.url("/" + name); },
                      [&](const std::string& name) { return host.logged_ranges("/" + name); });
  }
}

TEST_F(OtherHosts, NginxOverTlsWithHttp2) {
  if (!NginxHost::available()) GTEST_SKIP() << "nginx is not installed";
  NginxHost::Options options;
  options.tls_http2 = true;
  NginxHost host(dir / "nginx", dir / "www", options);
  ASSERT_TRUE(host.started());
  auto config = download_client_config();
  config.extra_ca_file = host.certificate().string();
  client = *HttpClient::create(config);
  fresh_and_resumed([&](const std::string& name) { return host.url("/fast/" + name); },
                    [&](const std::string& name) { return host.logged_ranges("/fast/" + name); });
}

// A host configured to label the package as gzip-encoded would have that encoding taken for the package
// (and a digest mismatch in the end): refused at once, nothing kept.
TEST_F(OtherHosts, HostThatLabelsThePackageEncodedIsRefused) {
  if (!OtherHost::available(Kind::Apache)) GTEST_SKIP() << "apache2 is not installed";
  OtherHost host(Kind::Apache, dir / "apache", dir / "www", "AddEncoding gzip .zip");
  ASSERT_TRUE(host.started());
  auto result = download(request_at(host.url("/brakka.zip")));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), ::testing::HasSubstr("Content-Encoding gzip"));
  EXPECT_TRUE(held_bytes(part()).empty());
}

}  // namespace
}  // namespace kivo::testing

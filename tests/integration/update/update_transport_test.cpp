// Release documents and archives travel over https only: a hostile release host on loopback (with a
// certificate the launcher trusts) that redirects to plain http, and endpoints written as plain http, are
// refused before anything is asked of the http address.
#include <httplib.h>

#include <atomic>
#include <thread>

#include "integration/update/update_fixture.hpp"
#include "update/self_update.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

using UpdateTransport = UpdateSuite;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An https host with the service's certificate that redirects every request to `location` + its path.
class RedirectingHost {
 public:
  // Uses the service's own certificate and key, so a client that trusts the service accepts this
  // host and gets as far as the redirect.
  RedirectingHost(const fs::path& tls_dir, std::string location)
      : server_((tls_dir / "server.pem").c_str(), (tls_dir / "server-key.pem").c_str()), location_(std::move(location)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      res.set_redirect(location_ + req.path, 302);
    });
    // Binding happens before the thread starts, so the port is known and url() is usable once the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RedirectingHost() {
    // listen_after_bind() returns only after stop(), so joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }
  int requests() const { return requests_; }

 private:
  httplib::SSLServer server_;
  std::string location_;
  // Atomic because the server's threads count while the test's thread reads.
  std::atomic<int> requests_ = 0;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(UpdateTransport, DocumentsComeOverHttpsOnlyAndNoRedirectLeadsToHttp) {
  publish("0.1.8");
  auto tls = service().data_dir() / "tls";
  // Names under .example are reserved and lead to no host, so an attempt to connect would fail
  // with some other message than the refusal expected here.
  RedirectingHost to_http(tls, "http://updates.example");
  RedirectingHost to_https(tls, service().origin());
  struct Case {
    const char* why;
    std::string endpoint;
    const char* refusal;  // empty: the document is read
  };
  // A refused redirect is reported by scheme, host and port (80 is filled in for http), a refused
  // endpoint by its full address as configured.
  const Case cases[] = {
      {"an https endpoint redirected to plain http", to_http.url("/launcher/latest.json"),
       "refused a redirect: updates are fetched over https only, not from http://updates.example:80"},
      {"a plain http endpoint", "http://updates.example/launcher/latest.json",
       "updates are fetched over https only, not from http://updates.example/launcher/latest.json"},
      {"an https endpoint redirected to another https host", to_https.url("/launcher/latest.json"), ""},
  };
  for (const auto& c : cases) {
    TestApp app;
    app.start([&](CoreOptions& o) {
      // Runs first, since the lines after it write into o.deploy and must have the last word.
      point_at_service(o);
      o.deploy->update_endpoints = {c.endpoint, "", ""};
      o.deploy->update_public_key = service().update_public_key();
    });
    auto offer = check_for_update(*app.app);
    if (*c.refusal == '\0') {
      ASSERT_TRUE(offer) << c.why << ": " << offer.error().message();
      EXPECT_EQ(offer->version, "0.1.8");
    } else {
      ASSERT_FALSE(offer) << c.why;
      EXPECT_TRUE(contains(offer.error().message(), c.refusal)) << c.why << ": " << offer.error().message();
    }
  }
  // Only the first case uses this host: one request shows that the redirect was really met, and
  // that the refusal led to no second try.
  EXPECT_EQ(to_http.requests(), 1);
}

TEST_F(UpdateTransport, AnArchiveRedirectedToPlainHttpIsNotFetched) {
  auto release = publish("0.1.8");
  RedirectingHost to_http(service().data_dir() / "tls", "http://downloads.example");
  auto document = release.document;
  // Only the archive's address changes; the document still comes straight from the service, so the
  // refusal must arise at the download.
  document["platforms"]["linux-x86_64"]["url"] = to_http.url("/kivo-client-0.1.8-linux-x86_64.tar.gz");
  for (const char* path : {"launcher/latest.json", "kivo-games/kivo-client/releases/latest/download/latest.json"})
    write_text(service().www_dir() / path, document.dump());
  // Taken after publishing and just before the run, so any difference later is the updater's
  // doing.
  auto before = snapshot();
  auto run = kivoctl("self-update");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(contains(run.out, "refused a redirect: updates are fetched over https only, not from http://downloads.example:80"))
      << run.out;
  EXPECT_EQ(snapshot(), before);
  // The snapshot compares file sizes and not contents, so the entry is also started to show that
  // 0.1.7 still works.
  EXPECT_EQ(entry_output(), "kivo-client 0.1.7\n");
}

}  // namespace
}  // namespace kivo::testing

#include "patcher/download/token_rule.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

Deployment hosts() {
  Deployment d;
  d.download_hosts = {"dl.kivo.test", "cdn.kivo.test"};
  d.code_hosts = {"code.test", "objects.code.test", "release-assets.code.test"};
  return d;
}

TEST(TokenRule, PublicPackageHostsNeverReceiveTheToken) {
  struct Case {
    const char* url;
    bool may_send;
  };
  const Case cases[] = {
      {"https://dl.kivo.test/packages/brakka-1.0.zip", false},
      {"https://cdn.kivo.test/p.zip", false},
      {"https://code.test/kivo/releases/download/x.zip", false},
      {"https://objects.code.test/a", false},
      {"https://release-assets.code.test/a", false},
      {"HTTPS://DL.KIVO.TEST/Packages/x.zip", false},     // compared after lower-casing
      {"https://dl.kivo.test:443/p.zip", true},           // with a port: not the listed authority
      {"https://user@dl.kivo.test/p.zip", true},          // with user information
      {"https://dl.kivo.test", true},                     // nothing after the host
      {"https://api.kivo.test/downloads/p.zip", true},    // the game service itself
      {"https://evil.test/?u=https://dl.kivo.test/x", false},  // a marker anywhere in the text counts
      {"file:///tmp/x.zip", true},
  };
  const auto deploy = hosts();
  for (const auto& c : cases) EXPECT_EQ(may_send_token(c.url, deploy), c.may_send) << c.url;
}

TEST(TokenRule, UnsetHostsWithholdNothing) {
  Deployment d = hosts();
  d.code_hosts = {"", "", ""};
  EXPECT_TRUE(may_send_token("file:///x", d));
  EXPECT_TRUE(may_send_token("https://code.test/x", d));
  EXPECT_FALSE(may_send_token("https://dl.kivo.test/x", d));
}

}  // namespace
}  // namespace kivo

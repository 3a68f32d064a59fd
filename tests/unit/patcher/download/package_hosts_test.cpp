#include "patcher/download/package_hosts.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

HttpHeaders headers_without(const HttpHeaders& headers, const std::string& name) {
  HttpHeaders out;
  for (const auto& h : headers)
    if (h.first != name) out.push_back(h);
  return out;
}

TEST(PackageHosts, TheTokenRuleHoldsForEveryHostAndEveryRequestAsksForThePackageAsItIs) {
  Deployment deploy;
  deploy.download_hosts = {"public.example", ""};
  const std::string token = "session";
  PackageHosts hosts("https://own.example/p.zip", {"https://public.example/p.zip", "https://own.example/p.zip"}, &token,
                     deploy);
  ASSERT_EQ(hosts.size(), 2u) << "the request's own URL is not repeated as a mirror";
  EXPECT_EQ(hosts.headers(0), (HttpHeaders{{"Accept-Encoding", "identity"}, {"Authorization", "Bearer session"}}));
  EXPECT_EQ(hosts.headers(1), (HttpHeaders{{"Accept-Encoding", "identity"}}));
  EXPECT_EQ(headers_without(hosts.headers(0), "Authorization"), hosts.headers(1));
}

TEST(PackageHosts, LeavesHostsButNeverTheLastAndPicksTheLeastBusy) {
  PackageHosts hosts("http://a/p.zip", {"http://b/p.zip", "http://c/p.zip"}, nullptr, Deployment{});
  EXPECT_EQ(hosts.pick({0, 0, 0}), 0u);
  EXPECT_EQ(hosts.pick({2, 1, 1}), 1u);
  EXPECT_TRUE(hosts.leave(1));
  EXPECT_FALSE(hosts.leave(1)) << "already left";
  EXPECT_EQ(hosts.pick({2, 0, 1}), 2u);
  EXPECT_TRUE(hosts.leave(0));
  EXPECT_FALSE(hosts.leave(2)) << "the last usable host stays";
  EXPECT_EQ(hosts.usable_count(), 1u);
  EXPECT_EQ(hosts.pick({5, 0, 9}), 2u);
}

}  // namespace
}  // namespace kivo

#include <gtest/gtest.h>

#include "auth/access_gate.hpp"
#include "auth/token_expiry.hpp"
#include "unit/auth/test_tokens.hpp"

namespace kivo {
namespace {

using testing::base64url;
using testing::token_with_claims;

TEST(TokenExpiry, ReadsAndConvertsTheExpClaim) {
  struct Case {
    const char* claims;
    std::optional<uint64_t> expected;
  } cases[] = {
      {R"({"exp":1700000000})", 1700000000},
      {R"({"exp":1700000000.99})", 1700000000},  // truncated toward zero
      {R"({"exp":-5})", 0},
      {R"({"exp":-0.5})", 0},
      {R"({"exp":1e30})", UINT64_MAX},
      {R"({"exp":18446744073709551615})", UINT64_MAX},
      {R"({"sub":"x"})", std::nullopt},
      {R"({"exp":"1700000000"})", std::nullopt},
      {R"({"exp":null})", std::nullopt},
      {R"([1700000000])", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(token_expiry(token_with_claims(c.claims)), c.expected) << c.claims;
}

TEST(TokenExpiry, SegmentShapeAndAlphabet) {
  // {"exp":1} is 9 bytes, so its padded form ends in "==" and must decode the same.
  EXPECT_EQ(token_expiry(token_with_claims(R"({"exp":1})", true)), 1u);
  EXPECT_EQ(token_expiry("header." + base64url(R"({"exp":7})")), 7u);  // no signature segment
  EXPECT_EQ(token_expiry(base64url(R"({"exp":7})")), std::nullopt);     // one segment only
  EXPECT_EQ(token_expiry(""), std::nullopt);
  // Standard base64 characters are outside the URL alphabet.
  auto payload = base64url(R"({"exp":1,"s":"??>"})");
  ASSERT_NE(payload.find_first_of("-_"), std::string::npos);
  EXPECT_EQ(token_expiry("h." + payload + ".s"), 1u);
  std::string standard = payload;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  EXPECT_EQ(token_expiry("h." + standard + ".s"), std::nullopt);
  EXPECT_EQ(token_expiry("h.A.s"), std::nullopt);  // a lone character holds no byte
}

UserProfile profile(auto&& tweak) {
  UserProfile p;
  p.username = "player";
  tweak(p);
  return p;
}

TEST(AccessGate, GrantsAndRefusals) {
  struct Case {
    const char* name;
    UserProfile user;
    bool allowed;
  } cases[] = {
      {"nothing", profile([](UserProfile&) {}), false},
      {"admin", profile([](UserProfile& p) { p.admin = true; }), true},
      {"admin false", profile([](UserProfile& p) { p.admin = false; }), false},
      {"tester flag", profile([](UserProfile& p) { p.is_tester = true; }), true},
      {"staff role in capitals", profile([](UserProfile& p) { p.role = "  STAFF\t"; }), true},
      {"testers role", profile([](UserProfile& p) { p.role = "Testers"; }), true},
      {"player role", profile([](UserProfile& p) { p.role = "player"; }), false},
      {"beta approved in capitals", profile([](UserProfile& p) { p.beta = " APPROVED "; }), true},
      {"beta open is not enough", profile([](UserProfile& p) { p.beta = "open"; }), false},
      {"access mode open", profile([](UserProfile& p) { p.access = UserAccess{.mode = "open"}; }), false},
      {"access beta open", profile([](UserProfile& p) { p.access = UserAccess{.beta = " Open"}; }), true},
      {"access beta pending", profile([](UserProfile& p) { p.access = UserAccess{.beta = "pending"}; }), false},
      {"access canPlay", profile([](UserProfile& p) { p.access = UserAccess{.can_play = true}; }), true},
      {"access rawBeta approved", profile([](UserProfile& p) { p.access = UserAccess{.raw_beta = "Approved "}; }), true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_tester_access(c.user), c.allowed) << c.name;
}

TEST(AccessGate, RefusalMessageFollowsTheRequestState) {
  const std::string host = "play.example.test";
  const std::string declined = "Your Tester request was not approved for this wave. Visit play.example.test/account to check your status.";
  const std::string pending = "Your Tester request is still pending approval on play.example.test. You can sign in once an admin approves your Tester role.";
  const std::string revoked = "Your Tester role has been revoked. Contact the team on Discord if you believe this is a mistake.";
  const std::string denied = "Access denied: Your account does not have the Tester role. Request Tester access at play.example.test/account first.";
  struct Case {
    const char* name;
    UserProfile user;
    const std::string& expected;
  } cases[] = {
      {"no state", profile([](UserProfile&) {}), denied},
      {"own beta declined", profile([](UserProfile& p) { p.beta = " Declined"; }), declined},
      {"rawBeta first", profile([](UserProfile& p) { p.beta = "declined"; p.access = UserAccess{.beta = "revoked", .raw_beta = "PENDING"}; }), pending},
      {"access beta before own", profile([](UserProfile& p) { p.beta = "declined"; p.access = UserAccess{.beta = "Revoked"}; }), revoked},
      {"access without state", profile([](UserProfile& p) { p.beta = "pending"; p.access = UserAccess{.mode = "x"}; }), pending},
      {"unknown state", profile([](UserProfile& p) { p.beta = "requested"; }), denied},
  };
  for (const auto& c : cases) EXPECT_EQ(access_denied_message(c.user, host), c.expected) << c.name;
}

}  // namespace
}  // namespace kivo

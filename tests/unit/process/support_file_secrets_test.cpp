#include <gtest/gtest.h>

#include "process/support_bundle.hpp"

namespace kivo {
namespace {

TEST(SupportFileSecrets, TokensBearerCredentialsAndTheHomeFolderAreTakenOut) {
  const SupportFileSecrets secrets{{"tok\"en-1234"}, {"/home/ana", "/srv/users/ana"}};
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"launched with -token=tok\"en-1234 -user=ana", "launched with -token=[token] -user=ana"},
      {R"({"arg": "tok\"en-1234"})", R"({"arg": "[token]"})"},  // as JSON writes it
      {"a eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbmEifQ.c2lnbmF0dXJlLWJ5dGVz b", "a [token] b"},
      {"Authorization: Bearer 0123456789abcdef", "Authorization: Bearer [token]"},
      {"Z:\\home\\ana is not a path we know; /home/ana/games and /srv/users/ana/x", "Z:\\home\\ana is not a path we know; ~/games and ~/x"},
      {"/home/anabel stays", "~bel stays"},  // a longer name starting alike goes too: the folder's text is what counts
      {"nothing secret", "nothing secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_secrets(c.text, secrets), c.expected) << c.text;
}

}  // namespace
}  // namespace kivo

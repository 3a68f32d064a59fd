/*
 * Checks how a user profile is read from JSON and written back: alternate keys, absent and null
 * values, and input that must be refused. The writing tests compare the whole dumped text, so key
 * order and explicit nulls count as much as the values. Refusals must come back as errors of the
 * Json kind.
 */
#include "auth/user_profile.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(UserProfileJson, AlternateKeysAreWrittenBackUnderTheirMainNamesWithAllKeysPresent) {
  // Uses the alternate keys avatar and is_tester, and adds keys the profile does not know at both
  // levels; those are ignored and not written back.
  auto profile = user_profile_from_json(parse(
      R"({"username":"ana","avatar":"https://a/x.png","is_tester":true,"unknown":{"deep":[1]},
          "game":{"level":7,"extra":1}})"));
  ASSERT_TRUE(profile) << profile.error().message();
  // A missing access is written as one null, while a game that is present is written with all its
  // keys, null where nothing was given.
  EXPECT_EQ(user_profile_to_json(*profile).dump(),
            R"({"id":null,"username":"ana","avatarUrl":"https://a/x.png","rank":null,"role":null,"admin":null,)"
            R"("beta":null,"isTester":true,"access":null,"game":{"survivorId":null,"nickname":null,"level":7}})");
}

TEST(UserProfileJson, FullRecordRoundTripsUnchanged) {
  // Serves as both input and expected output, so its keys stand in the order the writer uses. The
  // id is the largest 64-bit value and the level the largest 32-bit one; both must survive
  // exactly.
  const char* text =
      R"({"id":18446744073709551615,"username":"bo","avatarUrl":"u","rank":"gold","role":"Tester","admin":false,)"
      R"("beta":"pending","isTester":false,"access":{"mode":"open","beta":"approved","rawBeta":"Approved","canPlay":true},)"
      R"("game":{"survivorId":42,"nickname":"Bo","level":4294967295}})";
  auto profile = user_profile_from_json(parse(text));
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(user_profile_to_json(*profile).dump(), text);
}

TEST(UserProfileJson, MainKeyWinsOverItsAlternate) {
  auto profile = user_profile_from_json(parse(R"({"username":"a","avatarUrl":"main","avatar":"alt"})"));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->avatar_url, "main");
}

TEST(UserProfileJson, NullOptionalsReadAsAbsent) {
  // A null access must read as no access record at all, not as a record with empty fields.
  auto profile = user_profile_from_json(parse(R"({"username":"a","id":null,"access":null,"admin":null})"));
  ASSERT_TRUE(profile);
  EXPECT_FALSE(profile->id);
  EXPECT_FALSE(profile->access);
  EXPECT_FALSE(profile->admin);
}

TEST(UserProfileJson, RejectsMissingNamesWrongTypesAndOverwideNumbers) {
  // The level 4294967296 is one above the largest value that the round trip accepts; it must be
  // refused, not wrapped to 0.
  const char* cases[] = {
      R"({"id":1})",                                      // no username
      R"({"username":null})",                             // username must be text
      R"({"username":5})",
      R"({"username":"a","id":-1})",                      // id is unsigned
      R"({"username":"a","id":1.5})",
      R"({"username":"a","admin":"true"})",               // booleans are not strings
      R"({"username":"a","is_tester":1})",
      R"({"username":"a","game":{"level":4294967296}})",  // level is 32-bit
      R"({"username":"a","access":{"canPlay":"yes"}})",
      R"({"username":"a","access":[]})",
      R"(["username"])",
  };
  for (const char* text : cases) {
    auto profile = user_profile_from_json(parse(text));
    EXPECT_FALSE(profile) << text;
    // EXPECT_FALSE does not end the test, so error() is read only when there is one.
    if (!profile) {
      EXPECT_EQ(profile.error().kind(), ErrorKind::Json) << text;
    }
  }
}

}  // namespace
}  // namespace kivo

// Texts from the catalogue reach the terminal without the control characters that would drive it or
// reorder what a line shows.
#include "integration/auth/service_fixture.hpp"

namespace kivo {
namespace {

using testing::AuthServiceTest;
using testing::TempDir;

class KivoctlTerminal : public AuthServiceTest {
 protected:
  TempDir home;
};

TEST_F(KivoctlTerminal, CatalogueTextsArePrintedWithoutControlCharacters) {
  // ESC, BEL, CR, CSI (C1), and the bidirectional overrides RLO (U+202E) and PDI (U+2069); U+202F, a
  // blank beside them, is no control.
  const std::string hostile = "Bra\x1b]0;owned\x07kka\x1b[2J\r\xC2\x9B" "31m\xE2\x80\xAE" "exe.txt\xE2\x81\xA9\xE2\x80\xAF";
  Json news = Json::array({{{"id", "n1"}, {"tag", "PATCH NOTES"}, {"title", hostile}, {"date", "TODAY"}, {"summary", "-"}}});
  Json game = {{"id", "brakka"}, {"name", hostile}, {"version", "1.0"}, {"exe_path", "Brakka.exe"},
               {"download_url", service().url("/client/brakka.zip")}, {"archive_hash", std::string(64, 'a')},
               {"maintenance_message", hostile}, {"server_status", "maintenance"}, {"news", news}};
  ASSERT_TRUE(service().set_catalogue({{"schema_version", 1}, {"games", Json::array({game})}}));
  for (const char* command : {"catalogue", "games"}) {
    auto run = kivoctl_in(home, command, "", "2>&1");
    EXPECT_EQ(run.status, 0) << command << ": " << run.out;
    EXPECT_NE(run.out.find("Bra\xEF\xBF\xBD]0;owned\xEF\xBF\xBDkka"), std::string::npos) << command << ": " << run.out;
    EXPECT_NE(run.out.find("31m\xEF\xBF\xBD" "exe.txt\xEF\xBF\xBD\xE2\x80\xAF"), std::string::npos) << command << ": " << run.out;
    for (const char* control : {"\x1b", "\x07", "\r", "\xC2\x9B", "\xE2\x80\xAE", "\xE2\x81\xA9"})
      EXPECT_EQ(run.out.find(control), std::string::npos) << command << " printed a control character: " << run.out;
  }
  // As JSON the texts keep every character, the controls written as escapes.
  auto json = kivoctl_in(home, "call patcher_get_manifest", "", "2>/dev/null");
  ASSERT_EQ(json.status, 0) << json.out;
  for (const char* control : {"\xC2\x9B", "\xE2\x80\xAE", "\xE2\x81\xA9"})
    EXPECT_EQ(json.out.find(control), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\\u202e"), std::string::npos) << json.out;
  EXPECT_EQ(Json::parse(json.out)["games"][0]["name"], hostile);
}

}  // namespace
}  // namespace kivo

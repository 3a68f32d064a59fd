#include "process/handover.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "common/clock.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "process/launch_identity.hpp"
#include "process/launcher_config.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Every file is a new one renamed into place: a reader that opened the old one (or its old permissions)
// sees nothing of it, and a link in its place is replaced rather than written through (a game in the
// sandbox may leave links in its folder that lead to the player's files). A missing folder simply fails
// the write, which is ignored.
bool put(const fs::path& path, std::string_view content, unsigned mode = 0644) {
  auto temp = path;
  temp += fmt::format(".{}.{}.tmp", ::getpid(), ::gettid());  // two launches at once write apart
  return replace_file_atomically(path, temp, content, mode).has_value();
}

// A file that holds the token: only its owner may read it, from its first byte on.
bool put_private(const fs::path& path, std::string_view content) { return put(path, content, 0600); }

// The layout's hand-over files in their order; the identity and the auth line are the token's, so
// private. Returns the session files that were written.
std::vector<fs::path> write_launch_files(const fs::path& game, const GameLayout& layout, std::string_view identity,
                                         std::string_view auth_line) {
  using enum HandoverFile::Content;
  std::vector<fs::path> session_files;
  for (const auto& file : layout.handover_files) {
    if (file.needs && !is_folder(game / *file.needs)) continue;
    const fs::path path = game / file.path;
    const bool written = file.content == Identity   ? put_private(path, identity)
                         : file.content == AuthLine ? put_private(path, auth_line)
                                                    : put(path, file.content == One ? "1" : "0");
    if (written && file.session) session_files.push_back(path);
  }
  return session_files;
}

// The token, and the user name when there is one, go in under several spellings. Without a user
// the name arguments are left out, although the files and environment still carry "KivoPlayer".
std::vector<std::string> launch_arguments(const HandoverInput& input, const IdentityValues& identity) {
  const std::string& token = input.token;
  std::vector<std::string> args{"-token=" + token, "--token=" + token, "-auth=" + token};
  if (input.user) {
    const std::string& name = input.user->username;
    // For the user ann with token T this adds -user=ann, --user=ann, -auth=ann:T and --auth=ann:T,
    // next to the plain -auth=T already there.
    args.insert(args.end(), {"-user=" + name, "--user=" + name, "-auth=" + name + ":" + token,
                             "--auth=" + name + ":" + token});
  }
  args.push_back("--aid=" + identity.aid);
  args.push_back("-autoconnect");
  // A blank override is dropped, so the game is not given an empty -server=.
  if (input.server_address && !is_blank(*input.server_address)) args.push_back("-server=" + *input.server_address);
  return args;
}

}  // namespace

void remove_session_files(const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    // With an error code fs::remove does not throw, so one failed removal does not stop the
    // others, and a file already gone is no error.
    std::error_code ec;
    fs::remove(file, ec);
  }
}

Handover prepare_handover(const HandoverInput& input, const GameLayout& layout, const Deployment& deploy) {
  const auto identity = identity_values(input.user);
  const std::string identity_text =
      json_text(launch_identity_json(identity, input.token, unix_now()), 2);
  const std::string auth_line = identity.user_name + ":" + input.token;

  Handover out;
  out.session_files = write_launch_files(input.game_folder, layout, identity_text, auth_line);
  const auto config = read_launcher_config(input.game_folder, deploy);
  out.renderer = config.renderer;
  out.args = launch_arguments(input, identity);
  out.env = {
      {"KIVO_SSO_TOKEN", input.token},
      {"KIVO_SSO_USER", identity.user_name},
      {"KIVO_SSO_AID", identity.aid},
      {"KIVO_CLIENT_LAUNCH", "1"},
      {"BRK_USER", identity.user_name},
      {"BRK_TOKEN", input.token},
      {"BRK_AUTH", auth_line},
      {"BRK_PS_DATA", (layout.client ? input.game_folder / *layout.client : input.game_folder).string()},
      {"BRK_SERVER_IP", config.server_address},
      {"BRK_SERVER_PORT", config.server_port},
      {"BRK_SERVER_NAME", config.server_name},
      {"BRK_AUTOCONNECT", "1"},
  };
  return out;
}

}  // namespace kivo

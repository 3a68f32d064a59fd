/*
 * Builds three strings about the machine from uname, the os-release file and the desktop's
 * environment variables. Each source is read by itself and has its own fallback, so one that is
 * missing leaves the others intact. The environment is read through the caller's lookup.
 */
#include "platform/system_description.hpp"

#include <sys/utsname.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/text.hpp"

namespace kivo {
namespace {

std::string distribution() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = read_file(file);
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      auto line = rest.substr(0, rest.find('\n'));
      // A line shorter than the rest ended at a newline, which is skipped too; a last line without
      // one leaves nothing and ends the loop.
      rest = line.size() < rest.size() ? rest.substr(line.size() + 1) : std::string_view();
      if (!line.starts_with("PRETTY_NAME=")) continue;
      auto value = trim(line.substr(12));
      // At least two characters, so that a lone quote is not taken as both ends of a pair.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return lossy_utf8(value);
    }
  }
  return "unknown";
}

std::string session_type(const EnvLookup& env) {
  if (auto type = env("XDG_SESSION_TYPE"); type && !is_blank(*type)) return std::string(trim(*type));
  // Asked before DISPLAY, which a Wayland session often sets too, for X11 programs.
  if (auto wayland = env("WAYLAND_DISPLAY"); wayland && !wayland->empty()) return "wayland";
  if (auto x = env("DISPLAY"); x && !x->empty()) return "x11";
  return "";
}

}  // namespace

SystemDescription describe_system(const EnvLookup& env) {
  SystemDescription out;
  utsname name{};
  out.kernel = ::uname(&name) == 0 ? lossy_utf8(fmt::format("{} {} {} {}", name.sysname, name.release, name.version, name.machine))
                                   : std::string("unknown");
  out.system = distribution();
  auto desktop = env("XDG_CURRENT_DESKTOP");
  const auto type = session_type(env);
  const std::string named = desktop && !is_blank(*desktop) ? lossy_utf8(trim(*desktop)) : std::string();
  if (named.empty() && type.empty()) out.desktop = "none";
  else if (named.empty()) out.desktop = fmt::format("unnamed ({})", type);
  else out.desktop = type.empty() ? named : fmt::format("{} ({})", named, lossy_utf8(type));
  return out;
}

}  // namespace kivo

/*
 * Starts one of several other web servers as a child process on a free loopback port, with the
 * given root as its document directory. The constructor writes a configuration file for the kinds
 * that get one, launches the program and polls the port until it accepts connections. Apache and
 * lighttpd are set up to log the same three fields per request, which logged_ranges() parses.
 */
#include "other_hosts.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "support/loopback_port.hpp"

namespace kivo::testing {
namespace {

std::string program_of(OtherHost::Kind kind) {
  switch (kind) {
    case OtherHost::Kind::Apache: return "/usr/sbin/apache2";
    case OtherHost::Kind::Lighttpd: return "/usr/sbin/lighttpd";
    case OtherHost::Kind::Busybox: return "/usr/bin/busybox";
    case OtherHost::Kind::PythonHttp: return "/usr/bin/python3";
  }
  // Reached only for a value outside the enum; the empty path then makes available() return false.
  return "";
}

std::string apache_config(const std::filesystem::path& work, const std::filesystem::path& root, uint16_t port,
                          const std::string& extra) {
  constexpr const char* kModules = "/usr/lib/apache2/modules";
  // Doubled braces are fmt escapes, so the log format reads %{Range}i, the request's Range header,
  // or "-" without one. The extra text comes last, at server level, outside the Directory block.
  return fmt::format(R"(ServerRoot {w}
LoadModule mpm_event_module {m}/mod_mpm_event.so
LoadModule authz_core_module {m}/mod_authz_core.so
LoadModule mime_module {m}/mod_mime.so
Listen 127.0.0.1:{port}
ServerName localhost
User www-data
Group www-data
PidFile {w}/apache.pid
ErrorLog {w}/error.log
DocumentRoot {root}
TypesConfig /etc/mime.types
LogFormat "%U %{{Range}}i %B" served
CustomLog {w}/access.log served
<Directory {root}>
  Require all granted
</Directory>
{extra}
)", fmt::arg("w", work.string()), fmt::arg("m", kModules), fmt::arg("port", port), fmt::arg("root", root.string()),
                     fmt::arg("extra", extra));
}

std::string lighttpd_config(const std::filesystem::path& work, const std::filesystem::path& root, uint16_t port) {
  return fmt::format(R"(server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = {port}
server.modules = ("mod_accesslog")
accesslog.filename = "{w}/access.log"
accesslog.format = "%U %{{Range}}i %b"
server.errorlog = "{w}/error.log"
)", fmt::arg("w", work.string()), fmt::arg("port", port), fmt::arg("root", root.string()));
}

}  // namespace

std::string OtherHost::name(Kind kind) {
  switch (kind) {
    case Kind::Apache: return "apache2";
    case Kind::Lighttpd: return "lighttpd";
    case Kind::Busybox: return "busybox httpd";
    case Kind::PythonHttp: return "python3 -m http.server";
  }
  return "";
}

bool OtherHost::available(Kind kind) { return ::access(program_of(kind).c_str(), X_OK) == 0; }

OtherHost::OtherHost(Kind kind, const std::filesystem::path& work, const std::filesystem::path& root,
                     const std::string& apache_extra)
    : kind_(kind), work_(work), port_(free_loopback_port()) {
  std::filesystem::create_directories(work_);
  const std::string program = program_of(kind);
  std::vector<std::string> argv;
  // The -X, -D and -f flags keep Apache, lighttpd and busybox in the foreground, so the spawned
  // process is the server and does not detach from program_. Busybox and Python take all their
  // settings from the command line.
  switch (kind) {
    case Kind::Apache:
      std::ofstream(work_ / "apache.conf") << apache_config(work_, root, port_, apache_extra);
      argv = {program, "-X", "-f", (work_ / "apache.conf").string()};
      break;
    case Kind::Lighttpd:
      std::ofstream(work_ / "lighttpd.conf") << lighttpd_config(work_, root, port_);
      argv = {program, "-D", "-f", (work_ / "lighttpd.conf").string()};
      break;
    case Kind::Busybox:
      argv = {program, "httpd", "-f", "-p", fmt::format("127.0.0.1:{}", port_), "-h", root.string()};
      break;
    case Kind::PythonHttp:
      argv = {program, "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1", "--directory", root.string()};
      break;
  }
  program_ = std::make_unique<SpawnedProgram>(argv, std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
                                              work_ / "stdout", work_ / "stderr");
  // Each pass stores the probe's result in started_, and the first accepted connection ends the
  // loop. After 500 failed probes with 10 ms pauses, at least 5 seconds, started_ stays false and
  // nothing is thrown.
  for (int i = 0; i < 500 && !(started_ = accepts_connections(port_)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string OtherHost::url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

std::vector<std::string> OtherHost::logged_ranges(std::string_view path) const {
  std::vector<std::string> out;
  // An empty result can therefore mean a kind that logs no ranges, not just a host without
  // requests.
  if (!logs_ranges()) return out;
  std::ifstream log(work_ / "access.log");
  std::string uri, range, bytes;
  // The third field is read as text, so a "-" in place of a byte count does not stop the parsing.
  while (log >> uri >> range >> bytes)
    if (path.empty() || uri == path) out.push_back(range);
  return out;
}

}  // namespace kivo::testing

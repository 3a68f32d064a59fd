#include "cli/page_opener_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "platform/private_folder.hpp"

namespace kivo {

Result<PageOpenerFile> PageOpenerFile::write(const Folders& folders, uint16_t port, std::string_view page_url) {
  auto folder = private_folder(folders);
  if (!folder) return fail(folder.error());
  auto file = *folder / fmt::format("kivo-serve-page-{}.html", port);
  // The address is made of the port and hex digits only: nothing in it needs escaping in HTML.
  auto page = fmt::format("<!doctype html>\n<meta charset=\"utf-8\">\n<title>Kivo Client</title>\n"
                          "<meta http-equiv=\"refresh\" content=\"0;url={0}\">\n<a href=\"{0}\">Open Kivo Client</a>\n",
                          page_url);
  ::unlink(file.c_str());  // a killed run's file for the same port
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(LauncherError::io(fmt::format("cannot create {}", file.string()), errno));
  auto written = write_all(fd, page);
  ::close(fd);
  if (!written) {
    ::unlink(file.c_str());
    return fail(written.error());
  }
  return PageOpenerFile(std::move(file));
}

PageOpenerFile::~PageOpenerFile() {
  if (!file_.empty()) ::unlink(file_.c_str());
}

}  // namespace kivo

#include "support/tmpfs_mount.hpp"

#include <sys/mount.h>

namespace kivo::testing {

TmpfsMount::TmpfsMount(const std::string& size) {
  const std::string options = "size=" + size + ",mode=0755";
  mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

}  // namespace kivo::testing

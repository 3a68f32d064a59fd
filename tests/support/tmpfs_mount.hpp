#pragma once
#include <filesystem>
#include <string>

#include "support/test_app.hpp"

namespace kivo::testing {

// A tmpfs of `size` (a mount size such as "4m") on a fresh folder for the test's life: a second real
// file system beside the disk. Mounting needs the right to mount (tests run as root); without it the
// test skips.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& size);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace kivo::testing

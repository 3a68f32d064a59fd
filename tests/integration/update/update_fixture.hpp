#pragma once
// A per-user install of the launcher in a temporary home, updated by a real kivoctl from kivo-devservice.
// The installed 0.1.7 is kivoctl itself (hard-linked, so /proc/self/exe lies inside the per-user root)
// beside a small kivo-client script that prints its version. The releases it is offered hold small real
// programs (compiled here) that print their name and version, as the launcher's own do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <string>

#include "integration/service_suite.hpp"
#include "support/shell_command.hpp"
#include "update/install_layout.hpp"

namespace kivo::testing {

inline std::string client_script(const std::string& version) { return fmt::format("#!/bin/sh\necho kivo-client {}\n", version); }

class UpdateSuite : public ServiceSuite {
 protected:
  void SetUp() override {
    ServiceSuite::SetUp();
    layout_ = per_user_layout(home_.path());
    auto dir = layout_.version_dir("0.1.7") / "bin";
    std::filesystem::create_directories(dir);
    std::error_code ec;
    std::filesystem::create_hard_link(KIVO_BIN_DIR "/kivoctl", dir / "kivoctl", ec);
    if (ec) std::filesystem::copy_file(KIVO_BIN_DIR "/kivoctl", dir / "kivoctl");
    write_executable(dir / "kivo-client", client_script("0.1.7"));
    ASSERT_TRUE(switch_current(layout_, "0.1.7"));
  }

  static void write_executable(const std::filesystem::path& file, const std::string& text) {
    write_text(file, text);
    std::filesystem::permissions(file, static_cast<std::filesystem::perms>(0755));
  }

  // A program that prints "NAME VERSION" whatever it is asked; compiled once per name and version.
  std::filesystem::path program(const std::string& name, const std::string& version) {
    auto file = scratch_.path() / "programs" / fmt::format("{}-{}", name, version);
    if (std::filesystem::exists(file)) return file;
    write_text(file.string() + ".c", fmt::format("#include <stdio.h>\nint main(void) {{ puts(\"{} {}\"); return 0; }}\n", name, version));
    EXPECT_EQ(run_shell(fmt::format("cc -o '{0}' '{0}.c' 2>&1", file.string())).status, 0);
    return file;
  }

  // A release archive in the agreed layout; `extra` runs in the release folder before packing.
  std::filesystem::path make_archive(const std::string& version, const std::string& extra = "") {
    auto src = scratch_.path() / fmt::format("src-{}-{}", version, ++variants_);
    auto folder = src / ("kivo-client-" + version);
    std::filesystem::create_directories(folder / "bin");
    std::filesystem::copy_file(program("kivo-client", version), folder / "bin/kivo-client");
    std::filesystem::copy_file(program("kivoctl", version), folder / "bin/kivoctl");
    write_text(folder / "share/kivo-client/README", "Kivo Client " + version);
    if (!extra.empty()) {
      EXPECT_EQ(run_shell(fmt::format("cd '{}' && {}", folder.string(), extra)).status, 0);
    }
    auto archive = src / fmt::format("kivo-client-{}-linux-x86_64.tar.gz", version);
    EXPECT_EQ(run_shell(fmt::format("tar --format=ustar -C '{}' -czf '{}' kivo-client-{}", src.string(), archive.string(), version)).status, 0);
    return archive;
  }

  devservice::LauncherRelease publish(const std::string& version, const std::string& extra = "") {
    auto release = service().publish_launcher({.version = version, .archive = make_archive(version, extra), .notes = "notes " + version});
    EXPECT_TRUE(release) << release.error().message();
    return *release;
  }

  // `kivoctl ARGS` as the installed copy, with this home and the given deployment file.
  std::string kivoctl_command(const std::string& args, const std::string& deploy = "") const {
    return fmt::format("env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME='{}' KIVO_DEPLOY_CONFIG='{}' '{}' {}",
                       home_.path().string(), deploy.empty() ? service().deploy_file().string() : deploy,
                       (layout_.version_dir("0.1.7") / "bin/kivoctl").string(), args);
  }
  ShellRun kivoctl(const std::string& args, const std::string& deploy = "") const {
    return run_shell(kivoctl_command(args, deploy) + " 2>&1");
  }

  // What `~/.local/bin/kivo-client` prints.
  std::string entry_output() const { return run_shell("'" + (layout_.bin_dir / "kivo-client").string() + "' 2>&1").out; }

  // Every path under the install root and the entries, with link targets and file contents' sizes: equal
  // snapshots mean the installed launcher was left exactly as it was.
  std::string snapshot() const {
    std::string out;
    for (const auto& top : {layout_.root, layout_.bin_dir})
      for (auto it = std::filesystem::recursive_directory_iterator(top); it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".update.lock") continue;
        out += it->path().string();
        if (it->is_symlink()) out += " -> " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_regular_file()) out += fmt::format(" {} bytes", it->file_size());
        out += "\n";
      }
    return out;
  }

  // A deployment file like the service's, with `change` applied.
  std::string deploy_variant(const std::function<void(Json&)>& change) {
    auto doc = Json::parse(read_text(service().deploy_file()));
    change(doc);
    auto file = scratch_.path() / fmt::format("deploy-{}.json", ++variants_);
    write_text(file, doc.dump());
    return file.string();
  }

  TempDir home_;
  TempDir scratch_;
  InstallLayout layout_;
  int variants_ = 0;  // numbers the scratch files and folders
};

}  // namespace kivo::testing

#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "core/launcher_error.hpp"
#include "patcher/download/download_package.hpp"
#include "patcher/install/download_names.hpp"
#include "patcher/install/install_location.hpp"
#include "patcher/jobs/job_end.hpp"
#include "patcher/jobs/job_reporter.hpp"
#include "patcher/jobs/job_registry.hpp"
#include "patcher/jobs/progress_events.hpp"
#include "patcher/manifest/manifest.hpp"
#include "patcher/pipeline/prefix_preparation.hpp"

namespace kivo {

// Where a package comes from: its URL with the mirrors serving the same bytes, and what the catalogue
// says of it.
struct PackageSource {
  std::string url;
  std::vector<std::string> mirrors;
  std::optional<std::string> digest;
  std::optional<uint64_t> size;
};

// What one download_game job keeps for its whole run: its own copy of the game's catalogue record, the
// games root, the install location found at the start, the session token and the job's flags.
struct InstallJob {
  AppContext& app;
  GameManifest game;
  std::filesystem::path root;
  InstallLocation location;
  std::optional<std::string> token;
  std::optional<std::string> download_url;  // the command's argument
  JobGuard guard;
  GameLookup lookup;  // the game's layout and the rest of the catalogue, whose folders and downloads are theirs
  std::shared_ptr<const PrefixPreparation> prefix;  // what the first Play would begin with, done meanwhile

  DownloadNames names() const { return {root}; }
  const GameLayout& layout() const { return lookup.layout; }
  InstallLocation locate() const { return locate_install(root, &app, lookup); }
  bool cancelled() const { return guard.cancel().load(); }
  JobReporter reporter() const { return JobReporter::of(app, game.id); }
  void phase(PatchPhase phase) const { reporter().phase(phase); }
  // Reports the job done, once what the first Play would begin with is done too (within a limit), so
  // that Play right after it starts the game at once.
  void done() const;
  // Brings `source` into `part_file` through the download engine with the pipeline's fixed tuning.
  Result<uint64_t> download(const PackageSource& source, const std::filesystem::path& part_file) const;
  // The same for a package, hashed while it arrives (and told to `arriving`, when given, chunk by chunk).
  Result<DownloadedPackage> download_package(const PackageSource& source, const std::filesystem::path& part_file,
                                             std::shared_ptr<ArrivingPackage> arriving = nullptr) const;

 private:
  DownloadRequest request_for(const PackageSource& source, const std::filesystem::path& part_file) const;
};

// Deletes a part file and its resume state, ignoring absence and errors. The engine keeps a finished
// package's state until this is called, so every consumer of a package calls it when done.
void discard_part_file(const std::filesystem::path& part_file);

// The end of a job that brings nothing new: the core files are checked, the record gets the catalogue
// version, "done".
JobStatus refresh_install_record(const InstallJob& job);

}  // namespace kivo

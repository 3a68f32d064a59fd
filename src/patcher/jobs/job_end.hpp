#pragma once
#include <expected>
#include <functional>
#include <string_view>
#include <utility>

#include "core/launcher_error.hpp"
#include "patcher/jobs/progress_events.hpp"

namespace kivo {

// How a job ends when it does not succeed: with its error, which run_job reports as the job's "failed"
// or "cancelled" - unless the end is one the job keeps silent, marked with silently() where it is
// decided.
struct JobExit {
  JobExit(LauncherError e) : error(std::move(e)) {}  // NOLINT: a plain failure is a reported end
  LauncherError error;
  bool reported = true;
};
template <class T>
using JobResult = std::expected<T, JobExit>;
using JobStatus = JobResult<void>;

// An end that sends no "patch-state": a blocking task that could not be joined, a folder that could not
// be made before the job's first step, a move refused before it began.
inline std::unexpected<JobExit> silently(LauncherError error) {
  JobExit exit(std::move(error));
  exit.reported = false;
  return std::unexpected(std::move(exit));
}

// Runs the body of a registered job of `game_id` and reports its end in this one place: "cancelled" for
// a Cancelled error, "failed" with the error's text for any other, nothing for a silent end or success
// (a body that succeeds sends its own last phase).
template <class T>
Result<T> run_job(const AppContext* app, std::string_view game_id, const std::function<JobResult<T>()>& body) {
  auto ended = body();
  if (ended) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*ended);
  }
  if (ended.error().reported) report_job_end(app, game_id, ended.error().error);
  return std::unexpected(std::move(ended.error().error));
}

}  // namespace kivo

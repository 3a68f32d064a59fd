#pragma once
// A test-only hook that ends the process with SIGKILL at a named place, so that tests can check what a
// sudden death leaves on disk at exactly that place, without racing a timer.
//
// KIVO_TEST_KILL_AT=NAME[:N] (read once) kills the process the N-th time (default 1st) a point whose name
// is NAME is reached. A point with a detail answers to "POINT/DETAIL" (e.g. "file.replace/settings.json").
// Release builds compile the hook out. Any thread may call it.
#include <string_view>

namespace kivo {

#ifdef KIVO_RELEASE_BUILD
inline void kill_point(std::string_view, std::string_view = {}) {}
#else
void kill_point(std::string_view point, std::string_view detail = {});
#endif

}  // namespace kivo

#pragma once
// A program hidden from its user can hand back the memory it keeps only for speed: the pages of its
// program files that no other process shares. They stay on disk and come back on their next use.

namespace kivo {

// Asks the system to reclaim the resident pages of every file this process maps (its own program and its
// libraries, not devices or shared memory) that only this process uses. Best effort: a system that cannot
// (before Linux 5.4) keeps them.
void release_file_pages();

}  // namespace kivo

#pragma once
// A program hidden from its user can hand back the memory it keeps only for speed: the pages of its
// program files. They come back on their next use, from the system's file cache or from disk.

namespace kivo {

// Drops the code and constant data of this program and its libraries from its memory, leaving them in
// the system's file cache for the next process that maps them, and asks the system to reclaim the other
// resident pages of files it maps (not devices or shared memory) that only this process uses. Best
// effort: a system that cannot (before Linux 5.4) keeps the latter.
void release_file_pages();

}  // namespace kivo

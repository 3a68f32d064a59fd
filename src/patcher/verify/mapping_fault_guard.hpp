#pragma once
#include <cstddef>

namespace kivo {

// Runs `read(context)` over `length` bytes at `begin` of a read-only file mapping and answers whether it
// got through. A page past the file's end faults when touched (the file was cut shorter while mapped);
// the SIGBUS this raises ends the read here with false instead of ending the process. Faults anywhere
// else go on to whoever handled SIGBUS before. `read` is left by a long jump when it faults, so it must
// be plain code with nothing to undo (a C routine over the bytes, no C++ objects of its own).
// Thread contract: any thread; each thread guards its own reads.
bool read_mapping_guarded(const void* begin, size_t length, void (*read)(void* context), void* context);

}  // namespace kivo

#pragma once
#include <atomic>
#include <filesystem>
#include <string_view>

#include "core/launcher_error.hpp"
#include "platform/disk_space.hpp"
#include "patcher/unpack/archive_source.hpp"
#include "patcher/unpack/unpack_reporter.hpp"

namespace kivo {



// Extracts every entry of a ZIP package into `destination` (created with its parents), in central-
// directory order, with "unpack-progress" events. Entries whose names would leave the destination and
// symbolic-link entries stop the task with Integrity before anything of them is written; damaged data,
// CRC and size mismatches are Io; an unreadable archive is Zip. When the entries' declared sizes add up
// to more than the destination volume's free space (as `disk` tells, when given), Validation with the disk-space
// message before anything is written. Files whose Unix mode is executable stay
// executable. Whatever was written before a failure or a cancellation stays. Blocking: run it on the
// blocking pool.
// Entries are written by up to two threads at once, the longest first (one thread in archive order when
// two entries write the same path), with the outcome of a plain loop in order: the first failing entry
// decides, every entry before it is written, and none after a refused entry is started. Entries after a
// failing or cancelled one may already be (partly) written. Bytes and files in the events never go
// back; the closing event comes last.
Status unpack_package(const JobReporter& reporter, const DiskSpaceQuery* disk, const std::filesystem::path& package,
                      const std::filesystem::path& destination, const std::atomic<bool>& cancel);

// unpack_package for a package that is still arriving, started before the unpacking phase: every read
// first waits until `final_bytes` says its bytes are final (bytes that never arrive are an Io error),
// entries are taken in archive order, the order their bytes arrive in, and the events stay behind `gate`
// until the phase opens it.
Status unpack_arriving_package(const JobReporter& reporter, const DiskSpaceQuery* disk,
                               const std::filesystem::path& package, const std::filesystem::path& destination,
                               const std::atomic<bool>& cancel, const FinalBytes& final_bytes, UnpackEventGate& gate);

}  // namespace kivo

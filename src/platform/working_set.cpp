#include "platform/working_set.hpp"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace kivo {
namespace {

// Files whose pages live in memory only, or belong to a device: reclaiming them frees nothing.
bool backed_by_a_file(const std::string& path) {
  return path.starts_with('/') && !path.starts_with("/dev/") && !path.starts_with("/SYSV") &&
         !path.starts_with("/memfd:") && !path.ends_with("(deleted)");
}

bool has_text_relocations(const dl_phdr_info& object) {
  for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
    if (object.dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    const auto* entry = reinterpret_cast<const ElfW(Dyn)*>(object.dlpi_addr + object.dlpi_phdr[i].p_vaddr);
    for (; entry->d_tag != DT_NULL; ++entry)
      if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL))) return true;
  }
  return false;
}

struct Walk {
  uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t vdso = getauxval(AT_SYSINFO_EHDR);  // the kernel's own shared object, which is not a file
};

// Drops the read-only segments of one loaded program or library from this process's page tables. Nothing
// ever writes them (an object whose code is relocated in place is left out), so dropping loses nothing and
// the pages stay in the system's file cache. The loader holds its lock while it walks the objects, so none
// of them can be unloaded, and its address range reused, meanwhile.
int drop_read_only_segments(dl_phdr_info* object, size_t, void* data) {
  const auto& walk = *static_cast<const Walk*>(data);
  const uintptr_t page = walk.page;
  if (walk.vdso != 0 && reinterpret_cast<uintptr_t>(object->dlpi_phdr) - walk.vdso < page) return 0;
  if (has_text_relocations(*object)) return 0;
  for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W)) continue;
    // Only pages wholly inside the segment: a page it shares with a neighbouring one may hold written data.
    const uintptr_t start = (object->dlpi_addr + segment.p_vaddr + page - 1) & ~(page - 1);
    const uintptr_t end = (object->dlpi_addr + segment.p_vaddr + segment.p_filesz) & ~(page - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  }
  return 0;
}

}  // namespace

void release_file_pages() {
  // The code and constant data of the program and its libraries, the bulk of it, keep their place in the
  // file cache: the next web process maps the same libraries when the window shows again.
  Walk walk;
  dl_iterate_phdr(drop_read_only_segments, &walk);
  // Everything else (the libraries' data, files mapped for reading) is paged out; the system leaves alone
  // pages another process maps too, and failures leave pages where they are.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    if (!backed_by_a_file(path)) continue;
    const auto dash = range.find('-');
    const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
}

}  // namespace kivo

/*
 * Decides how a program has to be run from its first bytes, then its execute bit, then its
 * extension. Content goes before the name, so an ELF file called game.exe is still native, and
 * whatever matches nothing, an unreadable file included, also ends as native unless its extension
 * says otherwise.
 */
#include "platform/game_starter.hpp"

#include <sys/stat.h>

#include <fstream>

#include "common/text.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

bool starts_with_bytes(const fs::path& path, std::string_view magic) {
  std::ifstream in(path, std::ios::binary);
  std::string head(magic.size(), '\0');
  // A file shorter than the magic fails the read and does not match.
  return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == magic;
}

bool has_execute_bit(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
}

}  // namespace

ProgramKind classify_program(const fs::path& program) {
  // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
  if (starts_with_bytes(program, "\x7f" "ELF")) return ProgramKind::Native;
  if (starts_with_bytes(program, "#!") && has_execute_bit(program)) return ProgramKind::Native;
  auto ext = to_lower_ascii(program.extension().string());
  if (ext == ".cmd" || ext == ".bat") return ProgramKind::WindowsScript;
  if (ext == ".exe") return ProgramKind::WindowsProgram;
  return ProgramKind::Native;
}

}  // namespace kivo

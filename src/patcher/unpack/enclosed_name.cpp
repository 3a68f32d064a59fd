/*
 * Reduces a name to clean components held on a stack, then joins them again, working on the text
 * alone without looking at the disk. Absolute and drive forms are turned away before splitting,
 * because dropping empty components would otherwise hide a leading separator.
 */
#include "patcher/unpack/enclosed_name.hpp"

#include <vector>

namespace kivo {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive_prefix(std::string_view name) {
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return name.size() >= 2 && is_letter(name[0]) && name[1] == ':';
}

}  // namespace

std::optional<std::string> enclosed_name(std::string_view raw_name) {
  if (raw_name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!raw_name.empty() && is_separator(raw_name.front())) return std::nullopt;
  if (has_drive_prefix(raw_name)) return std::nullopt;
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= raw_name.size()) {
    size_t end = start;
    while (end < raw_name.size() && !is_separator(raw_name[end])) ++end;
    auto part = raw_name.substr(start, end - start);
    // "a/b/../c" pops "b" and gives "a/c"; "a/../../b" finds the stack empty at the second ".."
    // and is refused, although a later component follows. "a/.." gives an empty string, not a
    // refusal.
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder, std::string_view name) {
  auto inside = enclosed_name(name);
  if (!inside) return std::nullopt;
  return folder / *inside;
}

}  // namespace kivo

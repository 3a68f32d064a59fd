/*
 * Makes entry names fit to show in error messages and appends them to errors.
 */
#include "patcher/unpack/entry_label.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace kivo {
namespace {

constexpr size_t kLongestLabel = 160;

// In UTF-8, continuation bytes have the form 10xxxxxx: 0xA9 matches, the lead byte 0xC3 does not.
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string entry_label(std::string_view name) {
  std::string text = lossy_utf8(name);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (text.size() > kLongestLabel) {
    // If a three-byte character starts at byte 159, byte 160 continues it, so the cut moves back
    // to 159 and the label ends up 162 bytes long with the dots.
    size_t cut = kLongestLabel;
    while (cut > 0 && continues_character(text[cut])) --cut;
    text.resize(cut);
    text += "...";
  }
  return text;
}

LauncherError about_entry(const LauncherError& error, std::string_view label, std::string_view more) {
  if (more.empty()) return error.with_addition(fmt::format(" (entry '{}')", label));
  return error.with_addition(fmt::format(" (entry '{}', {})", label, more));
}

}  // namespace kivo

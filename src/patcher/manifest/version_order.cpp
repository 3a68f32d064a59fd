// Ordering of catalogue versions against installed versions.
#include <charconv>
#include <vector>

#include "common/text.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {
namespace {

std::string_view normalised(std::string_view version) {
  auto t = trim(version);
  while (!t.empty() && (t.front() == 'v' || t.front() == 'V')) t.remove_prefix(1);
  return t;
}

// The numeric pieces between '.', '-' and '_'; pieces that are not a plain 64-bit number are skipped,
// so "1.4.9-beta" reads as 1, 4, 9.
std::vector<uint64_t> numeric_pieces(std::string_view version) {
  std::vector<uint64_t> out;
  size_t start = 0;
  while (start <= version.size()) {
    size_t end = version.find_first_of(".-_", start);
    if (end == std::string_view::npos) end = version.size();
    auto piece = version.substr(start, end - start);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    uint64_t value = 0;
    if (!piece.empty()) {
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec == std::errc() && ptr == piece.data() + piece.size()) out.push_back(value);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

bool is_newer_version(std::string_view catalogue, std::string_view installed) {
  auto a = normalised(catalogue);
  auto b = normalised(installed);
  if (a == b) return false;
  auto left = numeric_pieces(a);
  auto right = numeric_pieces(b);
  if (left.empty() || right.empty()) return true;  // the texts differ and cannot be ordered
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    uint64_t x = i < left.size() ? left[i] : 0;
    uint64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return y < x;
  }
  return false;
}

}  // namespace kivo

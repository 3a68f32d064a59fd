/*
 * Checks which base folders the launcher picks from the environment. Each case puts one value into
 * all three XDG variables and hands Folders a lookup over a local map, so the real environment
 * does not decide the result.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kivo {
namespace {

// An XDG variable that is empty or relative counts as unset, for each of the three the launcher reads.
TEST(Folders, XdgVariablesCountOnlyWhenAbsolute) {
  struct Case {
    const char* value;
    const char* config;
    const char* data;
    const char* cache;
  };
  const Case cases[] = {
      {"/x", "/x", "/x", "/x"},
      {"", "/home/ana/.config", "/home/ana/.local/share", "/home/ana/.cache"},
      {"relative/dir", "/home/ana/.config", "/home/ana/.local/share", "/home/ana/.cache"},
  };
  for (const auto& c : cases) {
    // std::less<> lets the find below take a string_view without building a std::string.
    const std::map<std::string, std::string, std::less<>> vars = {
        {"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", c.value}, {"XDG_DATA_HOME", c.value}, {"XDG_CACHE_HOME", c.value}};
    // vars is captured by reference, so it has to outlive folders, whose getters may still call
    // the lookup.
    Folders folders([&vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(folders.roaming_data(), std::filesystem::path(c.config)) << '"' << c.value << '"';
    EXPECT_EQ(folders.local_data(), std::filesystem::path(c.data)) << '"' << c.value << '"';
    EXPECT_EQ(folders.xdg_cache_home(), std::filesystem::path(c.cache)) << '"' << c.value << '"';
  }
}

}  // namespace
}  // namespace kivo

#pragma once
#include <zip.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

// The entries' names as the central directory holds them, byte for byte, in its order. libzip turns a
// NUL in a name into a blank, so a name that holds one can only be told from its own bytes. The
// directory read here is the first one named by an end record in the package's last 64 KiB that
// `archive` (the same package, opened by libzip) agrees with: as many entries, each with the same name
// but for those blanks (or with a Unicode path field, whose name libzip may take instead). Nothing when
// none agrees or the package cannot be read.
std::optional<std::vector<std::string>> raw_entry_names(const std::filesystem::path& package, zip_t* archive);

}  // namespace kivo

#pragma once
// The links of a launcher tree (an unpacked release archive, a tree --install-user copies), resolved by
// the system as a program opening them would be, chains of links included: each must lead to a file or
// folder inside the tree. Reading each link's target alone is not enough, since a ".." after a link
// climbs from wherever that link leads.
#include <filesystem>
#include <optional>
#include <string>

namespace kivo {

// Nothing when every link under `root` leads inside it and the tree holds only files, folders and links;
// else the first problem, naming the entry as `shown_as` joined with its path under `root`.
std::optional<std::string> tree_link_problem(const std::filesystem::path& root, const std::filesystem::path& shown_as);

}  // namespace kivo

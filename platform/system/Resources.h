#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder that holds the running program's executable.
std::string executableFolder();

// The program's Resources folder: the one set with setResourcesFolder, else
// $TONEHAVEN_RESOURCES, else "Resources" next to the executable.
std::string resourcesFolder();
// Tests point it at their own folder; "" returns to the default.
void setResourcesFolder(const std::string& path);

// Finds the resource of that name and type in a Resources folder. The copy for the user's
// first language that has one ("<folder>/<language>.lproj/") wins over the folder's own;
// in each place "<name>.<type>" is tried before "<name>". Names and types are plain file
// names: anything holding '/' or naming "." or ".." is never looked up.
std::optional<std::string> findResource(const std::string& folder, std::string_view name, std::string_view type);

}  // namespace platform

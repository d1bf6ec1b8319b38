#pragma once

#include <dirent.h>

#include <string>
#include <vector>

// The names in a directory, "." and ".." left out (none when it cannot be read).
inline std::vector<std::string> Entries(const std::string& path)
{
  std::vector<std::string> names;
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr)
    return names;
  while (dirent* entry = readdir(directory))
  {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(directory);
  return names;
}

// Folders and files that hold a user's mail, keys and passwords, readable by
// their owner alone: folders 0700, files 0600.
#pragma once

#include <filesystem>

namespace win {

// Creates the folders of `folder` that are missing, each 0700. Folders
// already there are left as they are. Returns 0, or the errno of the first
// folder that could not be made (the cause; those inside it fail for its want).
int CreatePrivateFolders(const std::filesystem::path& folder);

// Takes the group's and others' permissions off an existing file or folder,
// so that one made before (or by another tool) becomes private too. A folder
// with the sticky bit (a shared one such as /tmp) and anything of another
// user are left alone; a path that does not exist is no error. Returns 0 or
// the errno of the failed change.
int RestrictToOwner(const std::filesystem::path& path);

}  // namespace win

// Folders a process makes in the temporary directory for its own use. Each is
// named "<prefix>-<pid>-XXXXXX" (the maker's process id, then a unique part), so
// that whoever finds one can tell whether its maker still runs. removeAll()
// removes the folders this process made; it runs at exit() and is meant for every
// other way out (a program that ends with _Exit calls it first). What a killed
// process left behind goes with removeOrphans(), which the next start calls.
// Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace HVTemporaryFolders {

// Makes a fresh folder below the temporary directory (TMPDIR, else /tmp) and
// answers its path; nothing, with `error` set, when it cannot.
std::optional<std::string> make(const std::string &prefix, std::string *error);
// Removes every folder make() made in this process. Never throws.
void removeAll() noexcept;
// Removes the folders "<prefix>-<pid>" and "<prefix>-<pid>-*" in the temporary
// directory that belong to this user and whose process no longer runs; answers
// how many went. Links and folders of other users are left alone.
std::size_t removeOrphans(const std::string &prefix);

}  // namespace HVTemporaryFolders

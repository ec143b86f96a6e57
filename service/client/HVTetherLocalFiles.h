// The local files the halvo-tether client makes for what the camera service sends:
// downloads and live-view frames. No file is ever replaced and no link is
// followed: every name is created here or not at all, and every search for a free
// name gives up after kNameAttempts names. Free functions, thread-safe, except
// systemCalls(), which a test sets before it runs anything.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HVUniqueFD.h"

namespace HVTetherLocalFiles {

// How many names a search for a free one tries.
inline constexpr int kNameAttempts = 10000;

// Why `name`, a file name the service sent, cannot name a local file: it is empty,
// "." or "..", or holds "/", NUL or a control character. Nothing for a plain name.
std::optional<std::string> nameProblem(std::string_view name);

// `path` itself for 1, then "-2", "-3"... before its extension.
std::filesystem::path numbered(const std::filesystem::path &path, int n);

// Creates the first free of candidate(*n), candidate(*n + 1)..., never through a
// link, and opens it for writing; `*n` is left at the number that was free. Throws
// HVTetherError when a name cannot be created for another reason than being
// taken, or when no name was free.
HVUniqueFD createFirstFree(const std::function<std::filesystem::path(int)> &candidate, int *n,
                           std::filesystem::path *created);

// Creates a new, empty file beside `wanted` that holds a download until it is
// complete: ".NAME.part" (".NAME-2.part"... when taken), never one that exists
// already. Throws as createFirstFree() does.
HVUniqueFD createTemporary(const std::filesystem::path &wanted, std::filesystem::path *temporary);

// Gives the complete file `temporary` the first free name of candidate(1),
// candidate(2)... and returns it; `temporary` is gone afterwards. Throws
// HVTetherError, and leaves `temporary` as it was, when no name can be given.
std::filesystem::path nameFirstFree(const std::filesystem::path &temporary,
                                    const std::function<std::filesystem::path(int)> &candidate);

// Removes `path` when it still names the file open as `fd` and that file is empty,
// and says whether it did: a temporary file that received nothing goes, never a
// file that took its name meanwhile, nor one that holds a byte.
bool removeIfEmpty(const std::filesystem::path &path, int fd);

// Puts the file's bytes on the disk (before it is named), and the folder's names
// (after): a power cut then loses neither. Both throw HVTetherError naming `path`.
void flushFile(int fd, const std::filesystem::path &path);
void flushFolder(const std::filesystem::path &folder);

// The system calls behind flushFile() and flushFolder(), fdatasync(2) and fsync(2),
// and the link(2) that nameFirstFree() tries first. Tests replace them to see when
// they run and to make them fail, as a file system without hard links does.
struct SystemCalls {
  std::function<int(int fd)> file;
  std::function<int(int fd)> folder;
  std::function<int(const char *from, const char *to)> link;
};
SystemCalls &systemCalls();

}  // namespace HVTetherLocalFiles

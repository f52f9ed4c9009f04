// Folders and files that no other user can change: what the engine reads
// its job folders, code and fonts from, and what the service reads its
// settings from and keeps its log in.
//
// A place is trusted when it, and every folder from the root down to it,
// belongs to root or to this process's user and no one else may write into
// it. A sticky folder keeps others from moving or removing what is not
// theirs, but not from adding names: it is let through only where asked
// (the engine's job folders, which are made anew and reached by their
// descriptors).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace psengine {

// Whether a sticky folder that others may write into counts as trusted.
enum class StickyFolders { kRefused, kAllowed };

// Root's or this process's user's.
bool trusted_owner(const struct stat& st);

// Why another user might change what lies in the folder `st`, or null.
const char* folder_refusal(const struct stat& st, StickyFolders sticky);

// Why another user might change the file `st`, or null: it must be a
// regular file of root or this user that no one else may write.
const char* file_refusal(const struct stat& st);

// Opens the folder `path` (O_PATH) from the root down, one part at a time:
// the root, every folder on the way and the folder itself must pass
// folder_refusal, so that no other user can move any of them away and put
// something in its place, now or later. A link on the way is followed
// when it is root's or this user's (in a folder that passed, no one else
// can replace it). -1 when a part is missing (*missing) or refused:
// *refused names it, *why says why.
int open_trusted_folder(const std::string& path, StickyFolders sticky, bool* missing, std::string* refused,
                        std::string* why);

// Opens (O_PATH) the file at `path`, a full path, when no other user can
// change it: every folder from the root down to it passes folder_refusal
// (sticky refused), a link on the way or in its place is root's or this
// user's and leads, the same way, to such a file, and the file passes
// file_refusal. -1 when a part is missing (*missing: every folder above it
// passed, so no one else can make it) or something is refused: *refused
// names it, *why says why.
int open_trusted_file(const std::string& path, bool* missing, std::string* refused, std::string* why);

// Bounds of open_trusted_tree: names looked at in all (links' folders
// included), and folders nested below the one opened. A tree past either
// is refused, not checked in part.
constexpr size_t kTrustedTreeNames = 100000;
constexpr size_t kTrustedTreeDepth = 32;

// Opens the folder `path` as open_trusted_folder does with sticky folders
// refused, and checks everything in it, at any depth: each name must be a
// regular file that passes file_refusal, a folder that passes
// folder_refusal (sticky refused) and holds only what passes, or a link of
// root or this user that leads, through folders that open_trusted_folder
// passes the same way, to one of these or to nothing (a name missing there,
// which no one else can make). Read through the descriptor, the tree is
// then what was checked until root or this user changes it. -1 when a part
// of the path is missing (*missing: every folder above it passed, so no one
// else can make it) or something is refused: *refused names it (for a link
// followed, "<link> leads to <place>"), *why says why. `reached`, when
// given, is told of each file and folder that a link in the tree leads to
// (open, O_PATH, for the call only), so that a worker may be allowed to
// read it; when it returns false (errno set) the tree is refused.
int open_trusted_tree(const std::string& path, bool* missing, std::string* refused, std::string* why,
                      const std::function<bool(int)>& reached = nullptr);

}  // namespace psengine

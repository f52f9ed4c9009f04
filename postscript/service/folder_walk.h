// The input folder's watch (directory_watch.h): the folders watched
// (WatchedFolder), each reached from a descriptor, and the few checked
// steps into them that every way into a folder below the input folder goes
// through: open, watch, enter and leave, drop. The looks through them
// (folder_looks.h) walk with these steps.
//
// Clients may change the folder under the service at any moment, so
// nothing below it is reached by a path: every folder is opened from the
// watched folder's own descriptor one name at a time, never through a link,
// and the callback gets the descriptor of the folder that holds the file. A
// subfolder whose place holds a link by then is skipped, with a log line.
// So that a change in a folder deep in the tree costs no walk down to it,
// the folders reached last stay open (kFoldersKeptOpen at most); one that is
// moved away or removed, or no longer served, is reported, dropped and
// closed.
//
// A client may also nest folders without end. Nothing is watched whose path
// would not fit in PATH_MAX, and a file whose path would not fit is refused
// with a log line; each watched folder keeps only its own name and its
// parent, and no walk holds anything a level, so what the watch holds grows
// with the number of folders watched, not with their depth.
#pragma once

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "postscript/service/watch_internal.h"

namespace psraster {
namespace watcher {

// Every watched folder (IN_MODIFY tells a file written from one that only
// got a name, see kSettle; IN_ATTRIB a subfolder whose mode or owner
// changed, which may make it one that is served, or no longer).
constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                                   IN_ATTRIB | IN_EXCL_UNLINK | IN_ONLYDIR;

// The path of the watched folder `wd`: the directory's, then its names
// below, gathered from its parents (shorter than PATH_MAX, as nothing
// deeper is watched); empty for a watch not known.
std::string folder_path(const DirectoryWatch& w, int wd);

// The part of a path below the directory ("" for the directory itself).
std::string below(const DirectoryWatch& w, const std::string& path);

// Folders below the watched one kept open: few enough that the jobs'
// workers and files never lack a descriptor.
constexpr size_t kFoldersKeptOpen = 64;

// The watched folder `wd`, open (O_PATH), when it is the very folder the
// watch is on: kept open from an earlier call, else opened from the
// watched folder's descriptor (or a folder above it kept open) one name at
// a time, as the steps into it log a link on the way (with the path of its
// file `name`, or of the folder itself when empty, as what is skipped), and
// then kept. -1 when it is not there (it went, and word of that is on its
// way). The descriptor is the watch's: good until the next call into the
// watch's folders.
int watched_fd(DirectoryWatch* w, int wd, const std::string& name);

// The same, as a descriptor of the caller's own, which it closes.
int open_watched(DirectoryWatch* w, int wd, const std::string& name);

// Keeps `fd`, a descriptor of the watched folder `wd` (the very folder),
// open for later calls: the watch's from now on.
void keep_open(DirectoryWatch* w, int wd, int fd);

// Closes what is kept open of the folder `wd`, or of every folder.
void forget_open(DirectoryWatch* w, int wd);
void forget_all_open(DirectoryWatch* w);

// Watches the folder open at `fd`: its path through the descriptor names
// that very folder, whatever has happened to its name since.
int watch_descriptor(const DirectoryWatch& w, int fd, uint32_t mask);

// Whether the path of the file `name` of the watched folder `wd` fits in
// PATH_MAX with its end. One that does not is refused as a file that cannot
// be opened, and stays (a repeated line).
bool file_path_fits(const DirectoryWatch& w, int wd, const std::string& name);

// Stops watching the folder `wd` and everything below it: each folder once,
// from the bottom up, however deep.
void drop_folder(DirectoryWatch* w, int wd);

// True when the path of the folder `name` of the watched folder `parent`
// fits in PATH_MAX with its end; the first that does not is logged.
bool fits(DirectoryWatch* w, int parent, const char* name);

// Watches the folder `name` of the watched folder `parent`, open at `dir`,
// and notes it as its child (a folder watched already keeps its watch when
// it is known at this very name; one known elsewhere, whose move went
// unreported, is watched afresh). Its watch, or -1: a link (logged), a
// folder whose path would not fit in PATH_MAX (the first logged), the
// system's limit on watches reached (logged once), or gone.
int watch_child(DirectoryWatch* w, int parent, int dir, const char* name);

// Stops watching the subfolders of the watched folder `wd`, with all below
// them.
void drop_children(DirectoryWatch* w, int wd);

// Opens the child `wd` of the folder open at `dir` by its name, when it is
// still the folder watched; otherwise drops it and gives -1.
int enter(DirectoryWatch* w, int dir, int wd);

// The folder above the one open at `fd`, the watched folder `parent`: kept
// open, else its "..", when that is the very folder, else reached again
// from the top. A descriptor of the caller's own, or -1.
int leave(DirectoryWatch* w, int fd, int parent);

}  // namespace watcher
}  // namespace psraster

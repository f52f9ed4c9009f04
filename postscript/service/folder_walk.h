// The input folder's watch (directory_watch.h): the folders watched
// (WatchedFolder), each reached from a descriptor, and the walk and listing
// through them; kept apart so that every way into a folder below the input
// folder goes through the same few checked steps.
//
// Clients may change the folder under the service at any moment, so
// nothing below it is reached by a path: every folder is opened from the
// watched folder's own descriptor one name at a time, never through a link,
// and the callback gets the descriptor of the folder that holds the file. A
// subfolder whose place holds a link by then is skipped, with a log line.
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

// Opens the watched folder `wd` from the watched folder's descriptor as
// open_below does, and only when it is the very folder the watch is on:
// -1 otherwise (it went, and word of that is on its way).
int open_watched(const DirectoryWatch& w, int wd, const std::string& skipped);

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

// A file a look found that is not a regular file (a link, a pipe): handed
// on once the look has ended, to be refused and removed.
struct Found {
  timespec modified;
  int folder;  // its folder's watch
  std::string name;
};

// Stops watching the subfolders of the watched folder `wd`, with all below
// them.
void drop_children(DirectoryWatch* w, int wd);

// Lists the watched folder `at`, open at `fd`, where it is served: notes
// its regular files not noted yet as pending, due at `now` (but passes by a
// file of two names unchanged for kReadableWithin, which is left where it
// is), puts its other files in `others` (where given), and watches its
// subfolders that are served, each looked at first by its entry (owner and
// mode): one not served is neither watched nor entered. Subfolders and
// pending files noted before but no longer there, or no longer served, are
// dropped. `files_only`: its subfolders are left as they are (a look owed
// for files that did not fit in the pending list). Of a folder not served
// nothing is looked at, and what was noted of it is dropped.
void list_folder(DirectoryWatch* w, int at, int fd, Clock::time_point now, std::vector<Found>* others,
                 bool files_only);

// Looks through every folder below the watched folder `top`, as deep as
// they are watched: each is watched before it is listed, so that nothing
// made in it is missed, and its files are noted as list_folder does. No
// recursion and nothing held a level: the walk goes down by name
// from the folder in hand and back up by "..", both checked against the
// folder watched, and finds its way on from the children noted. The folder
// above the one in hand stays open until the walk goes deeper, so that
// many folders side by side cost no ".." each.
void walk(DirectoryWatch* w, int top, Clock::time_point now, std::vector<Found>* others);

}  // namespace watcher
}  // namespace psraster

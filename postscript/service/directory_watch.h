// Watching the input folder for jobs.
//
// A job is a file that is closed after writing or moved into the folder (a
// client writes "<name>.part" and renames it; ".part" names are skipped).
// A regular file that is given a name and is not being written (a hard
// link, an unnamed file named with linkat) is taken once it has settled.
// Something else that appears there (a link, a pipe) is handed on too, to be
// refused and removed. Subfolders are watched as they appear, and looked
// through once then, so a folder moved in with jobs inside is served;
// links to folders are not followed. One thread takes the changes in turn
// and runs each job to its end before it looks at the next change; a stop
// waits for the job in hand. The files already there when the thread
// starts, and after changes were missed (the system's queue of them ran
// over), are found by a look through the folder and taken by the same rules
// as a file given a name, oldest first: one still being written waits for
// its close, one with another name for that name to go.
//
// When the watched folder itself is removed or moved away, the watch says
// so in the log and waits for a folder to stand at its path again; once
// that folder passes the check the watch was given (the one the service
// makes at start), it is watched and what it holds is served.
//
// Which folders are served is told in served_folders.h, how the names wait
// in pending_names.h, and how the folders are reached and walked through in
// folder_walk.h: parts of the watch beside its event loop
// (directory_watch.cpp), which share watch_internal.h. This header holds
// what the service uses: the watch's data, its start and its stop.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace psraster {

// A file below the watched folder: `folder` is a descriptor of the folder
// holding it (reached from the watched folder's descriptor one name at a
// time, never through a link; valid during the call only), `name` its
// name there, `path` the directory, '/' and its name below it (or that name
// alone without the prefix flag), for the log.
typedef int (*WatchCallback)(int folder, const char* name, const char* path);

// Why a folder may not be watched, or null when it may.
typedef const char* (*FolderCheck)(const struct stat& folder);

// A pending file's place in the order of looks (see PendingFile): by the
// time it is due, then, of files due at once (as a look through the folder
// notes them), the oldest first, by name, then folder.
struct DueFile {
  std::chrono::steady_clock::time_point next;
  timespec modified;
  const std::string* name;  // its key in its folder's `pending`
  int folder;               // its folder's watch
  bool operator<(const DueFile& o) const {
    if (next != o.next) return next < o.next;
    if (modified.tv_sec != o.modified.tv_sec) return modified.tv_sec < o.modified.tv_sec;
    if (modified.tv_nsec != o.modified.tv_nsec) return modified.tv_nsec < o.modified.tv_nsec;
    if (*name != *o.name) return *name < *o.name;
    return folder < o.folder;
  }
};

// A regular file below the watched folder that waits before it is taken:
// its name was made without a write through it (a hard link, an unnamed
// file named with linkat), or a look through the folder found it. One that
// waited too long is left where it is and forgotten: a look passes by a
// file of two names whose status has not changed for as long, so no later
// look notes it again while it stays so.
struct PendingFile {
  std::chrono::steady_clock::time_point since;  // when it was noted
  std::chrono::steady_clock::duration wait{};   // the wait after its next look (doubled at each)
  std::set<DueFile>::iterator due;              // its place in the watch's `due[again]`
  bool again = false;                           // looked at before (and found waiting)
  bool waits = false;                           // not to be taken at once: may be put off for one that is
  uint32_t seen = 0;                            // the look through the tree that last found it
  bool was_empty = false;                       // empty when last looked at
};

// A folder of the watched tree, under its watch's number.
struct WatchedFolder {
  int parent = -1;                    // the watch of the folder holding it; -1 for the watched folder
  const std::string* name = nullptr;  // its name there: the key of its entry in the parent's `children`
  uint32_t length = 0;                // the length of its path (the directory's path, then its names below)
  uint32_t seen = 0;                  // the look through the tree that last found it
  dev_t device = 0;                   // the very folder that was watched
  ino_t inode = 0;
  std::map<std::string, int> children;                   // its subfolders watched: name -> watch
  std::unordered_map<std::string, PendingFile> pending;  // its files that wait, by name
};

struct DirectoryWatch {
  std::string directory;             // without a trailing '/'
  WatchCallback xnew_func = nullptr;  // a new file
  WatchCallback removed_func = nullptr;
  FolderCheck check = nullptr;  // for a folder made again at the path
  bool prefix = false;  // callbacks get directory + '/' + name, else the name
  int notify_fd = -1;   // the change notifications
  int stop_fd = -1;     // written once to stop the thread
  int root_fd = -1;     // the watched folder (O_PATH); -1 while it is gone
  int root_wd = -1;     // its watch
  int parent_wd = -1;   // the folder above, watched while it is gone
  std::string refused;  // why the folder at the path was last refused
  std::unordered_map<int, WatchedFolder> folders;  // the watched folder and those below it
  uint32_t look = 0;                               // counts the looks through the tree
  // The pending files that wait, in the order they are due: those not yet
  // looked at (due first when both are), then those looked at before, so
  // that a new job is not held up by the names that have waited long.
  std::set<DueFile> due[2];
  bool root_served = true;  // the watched folder's jobs are served (as last looked at)
  // The folders owed a look for names that did not fit in the pending
  // list, when that look is due, and the wait before the one after it.
  std::set<int> owed;
  std::chrono::steady_clock::time_point owed_at{};
  std::chrono::steady_clock::duration owed_wait{};
  // The last names handed on whose lines were said (folder, name): their
  // removals are said too.
  std::deque<std::pair<int, std::string>> said_names;
  bool said_too_deep = false;   // a folder too deep to watch was logged
  bool said_no_watch = false;   // the system's limit on watches was logged
  std::thread worker;
};

// Starts watching `directory` (and its subfolders) and the thread; false
// when the watch cannot be set up.
bool watch_directory_start(DirectoryWatch* watch, const char* directory, WatchCallback xnew_func,
                           WatchCallback removed_func, bool prefix, FolderCheck check = nullptr);
// Stops the thread once the job in hand has ended, and closes the watch.
// Does nothing for a watch that is not running.
void watch_directory_stop(DirectoryWatch* watch);
// The thread's body.
void handle_directory_change(DirectoryWatch* watch);

}  // namespace psraster

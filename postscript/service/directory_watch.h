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
// its close, one with another name for that name to go. A look goes in
// slices, between which the thread reads the changes and takes the jobs
// that can be taken, so that no folder, however many names it holds, holds
// up the jobs of another.
//
// When the watched folder itself is removed or moved away, the watch says
// so in the log and waits for a folder to stand at its path again; once
// that folder passes the check the watch was given (the one the service
// makes at start), it is watched and what it holds is served.
//
// Which folders are served is told in served_folders.h, how the names wait
// in pending_names.h, how the folders are reached in folder_walk.h, and how
// the looks through them go in folder_looks.h: parts of the watch beside its
// event loop (directory_watch.cpp), which share watch_internal.h. This
// header holds what the service uses: the watch's data, its start and its
// stop.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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
  bool found = false;                           // noted by a look, not by a change
  // Its folder's files that wait, in the order they came to (see
  // WatchedFolder::waiting): the one before it and the one after.
  PendingFile* waited_before = nullptr;
  PendingFile* waited_after = nullptr;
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
  // Those of its pending files that wait (`waits`), the first to wait
  // first, and how many: its share of the pending list.
  PendingFile* first_waiting = nullptr;
  PendingFile* last_waiting = nullptr;
  uint32_t waiting = 0;
};

// A file a look found that is not a regular file (a link, a pipe): handed
// on once the look has listed the folders, to be refused and removed.
struct Found {
  timespec modified;
  int folder;  // its folder's watch
  std::string name;
};

// A look through folders, in slices (see folder_looks.h): through the
// folders below `top` as deep as they are watched, or through the folders
// owed a look (`owed`, which it lists in turn).
struct Look {
  bool owed_look = false;
  int top = -1;
  bool ends_rounds = false;  // its end ends the rounds of repeated lines
  std::vector<std::pair<int, uint8_t>> owed;  // the folders owed it, each with what for (OwedFor)
  size_t next_owed = 0;                    // the next of them to list
  std::chrono::steady_clock::time_point began;  // what it notes is due then
  std::chrono::steady_clock::duration spent{};  // the time its slices took
  // Where it stands: the folder in hand (-1 once it has gone through them
  // all), open at `fd`; its listing under way (null once listed); the
  // child of it gone through last.
  int at = -1;
  int fd = -1;
  DIR* listing = nullptr;
  bool files_only = false;    // the listing in hand leaves the subfolders as they are
  bool folders_only = false;  // it lists the subfolders only (the files wait for a look owed)
  bool listed = false;       // the folder in hand is listed
  bool stepped_out = false;  // the folder in hand went: `at` is the one above it
  std::string after;
  bool resumed = false;       // `after` holds a child gone through
  std::vector<Found> others;  // in the order they are handed on, once listed
  size_t handed = 0;          // of them
  bool listed_all = false;    // every folder is listed: the others are handed on
};

// What a folder is owed a look for (bits): names that did not fit in the
// pending list; its subfolders, whose changes were too many to look at one
// by one.
enum OwedFor : uint8_t { kOwedNames = 1, kOwedFolders = 2 };

// A look asked for: through the tree below `top`, or the look owed.
struct LookWanted {
  int top;
  bool ends_rounds;
  bool owed_look;
};

// A folder's mode or owner changed, to be looked at again (see
// served_folders.h): the folder `name` of the watched folder `parent`.
typedef std::pair<int, std::string> FolderName;
struct FolderRecheck {
  std::chrono::steady_clock::time_point last;  // when it was last looked at again
  std::chrono::steady_clock::time_point due;   // when it is next, while `queued`
  bool queued = false;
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
  // The folders below the watched one kept open (O_PATH), the one used
  // last first, at most kFoldersKeptOpen (folder_walk.h).
  std::unordered_map<int, std::pair<int, std::list<int>::iterator>> open_folders;
  std::list<int> open_order;
  // The pending files that wait, in the order they are due: those not yet
  // looked at (due first when both are), then those looked at before, so
  // that a new job is not held up by the names that have waited long.
  std::set<DueFile> due[2];
  // The folders that have files that wait, by how many (the folder with
  // most last): a folder past its share makes room for another's.
  std::set<std::pair<uint32_t, int>> waiting_folders;
  bool root_served = true;  // the watched folder's jobs are served (as last looked at)
  // The folders owed a look (for names that did not fit in the pending
  // list, for their subfolders: OwedFor), when that look is due, and the
  // wait before the one after it.
  std::map<int, uint8_t> owed;
  std::chrono::steady_clock::time_point owed_at{};
  std::chrono::steady_clock::duration owed_wait{};
  // The look under way, and those waiting for it to end, in turn.
  Look looking;
  bool look_on = false;
  std::deque<LookWanted> looks;
  // The last turn of the loop for the looks and the files due: its end,
  // and how long it took.
  std::chrono::steady_clock::time_point last_turn{};
  std::chrono::steady_clock::duration turn_took{};
  // The folders whose mode or owner changed, looked at again at most once
  // in kRecheckEvery: by folder, in the order they are due, and in the
  // order they were last looked at (to forget them after).
  std::map<FolderName, FolderRecheck> rechecks;
  std::set<std::pair<std::chrono::steady_clock::time_point, FolderName>> recheck_due;
  std::deque<std::pair<std::chrono::steady_clock::time_point, FolderName>> rechecked;
  // The last names handed on whose lines were said (folder, name): their
  // removals are said too.
  std::deque<std::pair<int, std::string>> said_names;
  // The changes read while a job ran (stash_changes), taken before those
  // read after; at most kStashBytes.
  std::vector<char> stash;
  size_t stash_at = 0;          // what of it was taken
  uint64_t handed_on = 0;       // names handed to a callback so far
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

// While a callback that the watcher thread made runs long (the engine at a
// job): reads the changes reported so far into the watch's stash, so that
// a client that makes names meanwhile does not run the system's queue of
// them over and lose what another client did. Does nothing on another
// thread, or once the stash holds kStashBytes.
void stash_changes();

}  // namespace psraster

// Watching the input folder for jobs.
//
// A job is a file that is closed after writing or moved into the folder (a
// client writes "<name>.part" and renames it; ".part" names are skipped).
// Something else that appears there (a link, a pipe) is handed on too, to be
// refused and removed. Subfolders are watched as they appear, and looked
// through once then, so a folder moved in with jobs inside is served;
// links to folders are not followed. One thread takes the changes in turn
// and runs each job to its end before it looks at the next change; a stop
// waits for the job in hand. The files already there when the thread
// starts, and after changes were missed (the system's queue of them ran
// over), are served first, oldest first, through the same checks.
//
// Clients may change the folder under the service at any moment, so
// nothing below it is reached by a path: every folder is opened from the
// watched folder's own descriptor one name at a time, never through a link,
// and the callback gets the descriptor of the folder that holds the file. A
// subfolder whose place holds a link by then is skipped, with a log line.
//
// When the watched folder itself is removed or moved away, the watch says
// so in the log and waits for a folder to stand at its path again; once
// that folder passes the check the watch was given (the one the service
// makes at start), it is watched and what it holds is served.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>

namespace psraster {

// A file below the watched folder: `folder` is a descriptor of the folder
// holding it (reached as above; valid during the call only), `name` its
// name there, `path` the directory, '/' and its name below it (or that name
// alone without the prefix flag), for the log.
typedef int (*WatchCallback)(int folder, const char* name, const char* path);

// Why a folder may not be watched, or null when it may.
typedef const char* (*FolderCheck)(const struct stat& folder);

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
  std::map<int, std::string> folders;  // watch -> folder below `directory` ("" for itself)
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

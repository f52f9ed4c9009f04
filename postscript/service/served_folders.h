// The input folder's watch (directory_watch.h): which folders are served,
// decided in one place for the watched folder, a folder listed, one new and
// one whose mode or owner changed.
//
// A job is served only from a folder the service may remove it from (it
// may write into it, and a sticky one is its own): a job it could not
// remove would be served again at every look and every start. A folder not
// served is neither watched nor looked through, nor anything below it; what
// it costs a look is a look at its entry (owner and mode) in the folder
// above. When it becomes one the service serves, the change reported in the
// folder above (its mode or owner changed, or it was made or moved there)
// brings it in, and what it holds is served.
//
// What a change of mode or owner costs is bounded: a folder is looked at
// again at most once in kRecheckEvery, whatever its changes (the first at
// once), so that a client that changes its folder's mode without end costs
// the service a look now and then, and its changes cost next to nothing as
// they are read (the queue of changes keeps up). Past kMostRechecks folders
// changed within that while, the folder holding one that changed is owed a
// look through its subfolders instead (pending_names.h).
#pragma once

#include <chrono>

#include <sys/stat.h>

#include "postscript/service/watch_internal.h"

namespace psraster {
namespace watcher {

constexpr auto kRecheckEvery = std::chrono::milliseconds(250);
constexpr size_t kMostRechecks = 4096;

// Why the service may not remove a job from the folder `name` of the folder
// open at `dir` (empty: that folder itself), of status `st`, or null when
// it may: it must be able to write into and search it, and a sticky folder
// must be its own (or the service root).
const char* why_not_served(int dir, const char* name, const struct stat& st);

// Whether the jobs of the watched folder `wd`, open at `fd`, are served: a
// job the service could not remove would be served again at every look
// and every start. A folder not served is logged (a repeated line).
bool served(const DirectoryWatch& w, int wd, int fd);

// Whether the folder `name` of the watched folder `parent`, open at `dir`,
// of status `st`, is served; one that is not is logged (a repeated line).
bool served_at(const DirectoryWatch& w, int parent, int dir, const char* name, const struct stat& st);

// The mode or owner of the folder `name` of the watched folder `parent`
// changed: it is looked at again (folder_changed) once it is due.
void note_folder_change(DirectoryWatch* w, int parent, const char* name);

// Looks again at the folders whose changes are due.
void recheck_folders(DirectoryWatch* w);

// When the next of them is due, or null.
const Clock::time_point* next_recheck(const DirectoryWatch& w);

// Forgets the changes noted.
void forget_rechecks(DirectoryWatch* w);

}  // namespace watcher
}  // namespace psraster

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
#pragma once

#include <sys/stat.h>

#include "postscript/service/watch_internal.h"

namespace psraster {
namespace watcher {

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

}  // namespace watcher
}  // namespace psraster

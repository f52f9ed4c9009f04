// What the parts of the input folder's watch share with its event loop
// (directory_watch.cpp): the clock, the check for a stop, the form of a path
// in the log, and the loop's own hand-over of a name and look through a
// tree, which the pending names (pending_names.h) and the walk
// (folder_walk.h) call back. The parts live in a namespace of their own, for
// the watch only: the service uses directory_watch.h.
#pragma once

#include <chrono>
#include <string>

#include "postscript/service/directory_watch.h"

namespace psraster {
namespace watcher {

typedef std::chrono::steady_clock Clock;

// True once the watch was asked to stop.
bool stop_requested(const DirectoryWatch& w);

// A path for the log: a long one (as deep as the system allows) shows its
// start and its end.
std::string shown(const std::string& path);

// Hands the file `name` of the watched folder `wd` to the callback, once,
// where its folder is served: "event" says why, for the log. The lines
// about it are held until it is known what it is (repeated_lines.h): a
// name passed by (gone, its path too long, its folder not served) goes with
// its summed line, one handed on with what the callback says of it (a job
// says them; a refusal only counted leaves them out).
void added(DirectoryWatch* w, int wd, const std::string& name, const char* event);

// Serves the files already below the watched folder `top`, watching the
// folders there from now on. Its regular files are noted as pending files,
// due at once (so looked at oldest first, by modification time, then name,
// then folder): those a lease tells no one writes are taken in turn now,
// the others wait by the rules of a file given a name. The other files are
// handed on after them, in the same order. A look through the whole tree
// owes no folder a look any more (it notes what fits); one that no client
// can cause (`ends_rounds`: at start, and when the folder is back) ends the
// rounds of repeated lines.
void serve_waiting(DirectoryWatch* w, int top, bool ends_rounds);

}  // namespace watcher
}  // namespace psraster

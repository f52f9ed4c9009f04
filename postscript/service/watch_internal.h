// What the parts of the input folder's watch share with its event loop
// (directory_watch.cpp): the clock, the check for a stop, the form of a path
// in the log, and the loop's own hand-over of a name and what a changed
// folder's mode or owner does, which the pending names (pending_names.h),
// the looks (folder_looks.h) and the rules of which folders are served
// (served_folders.h) call back. The parts live in a namespace of their own,
// for the watch only: the service uses directory_watch.h.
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

// The mode or owner of the folder `name` of the watched folder `parent`
// changed (noted at once, looked at here once due: served_folders.h): one
// that is served now and was not is watched and served, one that no longer
// is stops being watched, with all below it.
void folder_changed(DirectoryWatch* w, int parent, const char* name);

}  // namespace watcher
}  // namespace psraster

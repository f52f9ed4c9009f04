// The input folder's watch (directory_watch.h): the looks through its
// folders, which find what no change told of. A look through the tree
// below a folder comes at start, after changes were missed (the system's
// queue of them ran over), when a folder is brought in (made or moved in,
// or served once its mode or owner changed) and when the watched folder is
// back; a look owed comes for the folders whose names did not fit in the
// pending list (pending_names.h), through their files (a name made in such
// a folder meanwhile waits for it, unlooked at).
//
// A look never holds up the event loop for long, however many names a
// folder holds: it goes in slices of kSliceEntries entries (or kSliceTime,
// whichever comes first), and between two slices the loop reads the
// changes and takes the jobs that can be taken; the next slice goes on
// from where the last one stopped. Looks come one at a time, in the order
// they were asked for, but a look through the whole tree comes before the
// others and stands for them (those waiting, and one under way through a
// folder brought in or owed a look, which it ends): it finds all they
// would, and is asked for once.
//
// What a look keeps of the rules of a look through the whole folder at
// once: it notes the regular files it finds as pending, due when the look
// began, so that they are taken oldest first (by modification time, then
// name, then folder) among what it has found, before the files noted by
// changes; the other files it finds (links, pipes) are handed on once it
// has listed every folder, oldest first, kOthersAtOnce in a turn of the
// loop in which no job was taken; a file of two names unchanged for 100 s
// is passed by; nothing below a folder not served is looked at; every
// folder is reached from a descriptor, never through a link. A folder that
// goes while a look is in it (moved away, removed, no longer served) is
// left, and the look goes on from the folder above it.
//
// The looks owed to folders whose names do not fit come after waits that
// double (pending_names.h), and never sooner after one than kOwedShare
// times the time its slices took: so however large the folders that a
// client keeps full, their looks take a fifth of the service's time at
// most.
#pragma once

#include <chrono>
#include <string>

#include "postscript/service/watch_internal.h"

namespace psraster {
namespace watcher {

constexpr int kSliceEntries = 2048;
constexpr auto kSliceTime = std::chrono::milliseconds(5);
// Under a stream of changes a slice still comes once the changes have had
// as long as the last turn of the looks took, and at least this often: a
// client that makes names faster than they are read runs the queue of
// changes over, and what was lost (another client's job among it) only a
// look finds, so the look and the changes share the time evenly.
constexpr auto kSliceEvery = std::chrono::milliseconds(5);
constexpr int kOthersAtOnce = 64;
constexpr int kOwedShare = 4;
// Of the time while changes were missed again during a look through the
// tree, the look has all but one part in this many.
constexpr int kMissedShare = 4;

// Asks for a look through the folders below the watched folder `top`
// (as deep as they are watched, each watched before it is listed, so that
// nothing made in it is missed): its regular files are noted as pending,
// due at once, its other files handed on after them, its folders watched.
// Below `top`, a folder owed a look for its names is left to that look,
// which then lists its subfolders too (the walk still goes into those
// watched). A look through the whole tree owes no other folder a look for
// its subfolders any more; one that no client can cause (`ends_rounds`:
// at start, and when the folder is back) ends the rounds of repeated lines
// at its end.
void serve_waiting(DirectoryWatch* w, int top, bool ends_rounds);

// Asks for the look owed to the folders whose names did not fit in the
// pending list, once it is due and no owed look is under way or asked for.
void look_owed(DirectoryWatch* w);

// True while a look is under way or asked for.
bool looks_wanted(const DirectoryWatch& w);

// True while a look through the whole tree is under way and changes were
// missed again since it began, so that another such look comes after it:
// whatever the changes read meanwhile tell, that look finds too, and it
// has the larger share of the time (kMissedShare).
bool tree_looked_again(const DirectoryWatch& w);

// One slice of the look under way (or of the next one asked for): listing
// and walking, or a few of the other files found handed on (not while
// `job_taken`: the jobs found come first), or the look's end. True while
// looks are still wanted.
bool look_slice(DirectoryWatch* w, bool job_taken);

// The folder `wd`, the child `name` of `parent`, goes: a look in it goes
// on from its parent, after it.
void look_leaves(DirectoryWatch* w, int wd, int parent, const std::string& name);

// Forgets every look under way and asked for (the watched folder went, or
// the watch stops).
void end_looks(DirectoryWatch* w);

}  // namespace watcher
}  // namespace psraster

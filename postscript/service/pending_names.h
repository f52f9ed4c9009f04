// The input folder's watch (directory_watch.h): the names that wait before
// they are taken (PendingFile), the order they are due in (DueFile), the
// bound on how many wait and its shares between folders, and which folders
// are owed a look for names that did not fit. The looks note here the names
// they find and the event loop takes here the ones due, so that when a
// name is looked at, how long it waits and how many may wait are decided in
// one place.
//
// Names waiting (see PendingFile) are at most 65536; past them a
// name waits for a later look through its folder, 0.5 s later and then
// after waits that double up to 10 s for as long as names there do not
// fit (folder_looks.h). The list is shared between folders: a name of a
// folder that has fewer names waiting than another makes room by putting
// off one of the names of the folder with most, so that one folder, however
// many names a client leaves there, keeps no other's names out. A file that
// can be taken at once (one name, something written) puts off one that
// waits to make room, so a look never leaves a job out for names that
// wait.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <unordered_map>

#include "postscript/service/watch_internal.h"

namespace psraster {
namespace watcher {

// A regular file made by open() is reported made (IN_CREATE), then, as it
// is written, modified (IN_MODIFY), and closed (IN_CLOSE_WRITE), which takes
// it. One given its name by link() or linkat() is reported made and nothing
// more, and of a file that a look through the folder finds nothing may have
// been reported. So a regular file reported made, or found by a look, waits
// in `pending`: a write through its name hands it over to its close;
// otherwise it is taken once no one has it open for writing, which a read
// lease tells where the service may take one (with CAP_LEASE, or on a file
// of its own), else once nothing was reported of it for kSettle; but not
// while it is empty (its writer may not have written yet) or has another
// name still (the job reader refuses a file of two links, and the other
// name may yet go). Such a file is looked at again after kFirstRecheck,
// then after twice as long each time; after kReadableWithin it is skipped
// and stays where it is. The files wait in the order they are due, so only
// those due are looked at, and a name left waiting costs a look now and
// then; one found waiting whose status has not changed for as long (after a
// restart, or by a look after missed changes) is skipped at once, and a
// look passes by a file of two names whose status is as old without noting
// it. Its opens (IN_OPEN) would tell a writer sooner, but the watch's own
// listing of each folder is an open reported twice, and a look through a
// tree of some thousand folders would run the system's queue over by
// itself.
constexpr auto kSettle = std::chrono::milliseconds(100);
constexpr auto kFirstRecheck = std::chrono::milliseconds(500);
constexpr auto kReadableWithin = std::chrono::seconds(100);

// Files waiting at most (each costs some 200 bytes). Past them a name
// waits for a later look through its folder, kFirstRecheck later, then
// after waits that double up to kOwedLookAtMost while names there still do
// not fit.
constexpr size_t kMostPending = 65536;
constexpr auto kOwedLookAtMost = std::chrono::seconds(10);

// A pending file due this long is looked at even while changes wait: a
// client that keeps the queue busy does not hold the others up for good.
constexpr auto kOverdue = std::chrono::milliseconds(500);

typedef std::unordered_map<std::string, PendingFile>::iterator Pending;

// The pending file `name` of the watched folder `wd`, or null.
PendingFile* find_pending(DirectoryWatch* w, int wd, const std::string& name);

// The pending file due first, or null.
const DueFile* first_due(const DirectoryWatch& w);

// Notes the file `name` of the watched folder `wd`, of status `st`, as
// pending since `since`, first looked at `next`; a file noted already
// keeps its place (and is noted as found by the look in hand). Past
// kMostPending a file that can be taken at once (one name, something
// written) puts off one that waits of the folder with most names waiting,
// and so does a file of a folder that has two fewer waiting than that one;
// otherwise it is not noted, and its folder is owed a later look (a
// repeated line). `found`: a look found it (no change told of it).
void note_pending(DirectoryWatch* w, int wd, const std::string& name, const struct stat& st, Clock::time_point since,
                  Clock::time_point next, bool found);

// A change told that the file `name` of the watched folder `wd` was
// written through its name, or that the name went: a pending file noted by
// a change is forgotten (a file written through its name is taken at its
// close). One that a look found is not, for the change may be older than
// the look: read after it, from a queue that ran over meanwhile, so that
// the close that followed it was lost. It settles again from now, and is
// dropped when it is looked at and gone.
void pending_changed(DirectoryWatch* w, int wd, const std::string& name);

// Owes the folder `wd` a later look (`what`, OwedFor: for its names, or
// for its subfolders too): due kFirstRecheck from now, or with the look
// owed already.
void owe_look(DirectoryWatch* w, int wd, uint8_t what);

// Forgets the file `name` of the watched folder `wd`, if pending.
void forget_pending(DirectoryWatch* w, int wd, const std::string& name);

// Forgets the pending file `it` of the watched folder `wd`, `folder`.
void erase_pending(DirectoryWatch* w, int wd, WatchedFolder* folder, Pending it);

// Forgets the pending files of the folder `wd`.
void forget_pending_in(DirectoryWatch* w, int wd);

// Forgets every pending file, and every look owed.
void forget_all_pending(DirectoryWatch* w);

// True when the file of status `st` has not changed for kReadableWithin
// (its status change time: a write, a name made or gone, its mode or owner
// changed, its times set).
bool unchanged_for_long(const struct stat& st);

// Looks at the pending files that are due, in turn: each still empty, of
// two links or held open for writing is looked at again later (or skipped
// at last), and the first one settled is taken; true when one was. One job
// at most: changes reported while it ran are read before another file is
// looked at.
bool take_settled(DirectoryWatch* w);

}  // namespace watcher
}  // namespace psraster

// A job's folder, and the delivery of its files (job_folder.cpp).
#pragma once

namespace psengine {

// Makes the job's folder, and "files" in it when the job may write, in the
// first place that open_trusted_folder lets through (sticky folders
// allowed): %temp%, else TMPDIR, else /tmp. A place refused or missing on
// the way is named in one line with the place taken; when none passes, the
// job cannot start (one line names each).
bool make_job_folder();

// Removes the job's folder, through the descriptors it was made with.
void remove_job_folder();

// After a job that ended well: its regular files go into the write folder,
// each whole or not at all. Nothing goes when the job's files pass a limit,
// they would take this user's files in the write and output folders past
// the folder limit, the write folder is not the one the engine started
// with, or a file cannot be written there; a name already there is left as
// it is and the job's file dropped. False (said) when the job's files were
// refused or not all delivered.
bool deliver_files();

}  // namespace psengine

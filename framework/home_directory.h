// Home directory, standard folders, path helpers and stored variables.
//
// Paths use '/' as the folder separator. Results returned as const char*
// live in static buffers that the next call overwrites: callers copy what
// they keep. These functions are not thread-safe (see
// get_stored_variable_locked for the locked reader).
#pragma once

#include <cstddef>
#include <cstdint>

// Kinds of get_standard_directory.
enum StandardDirectory {
  STANDARD_DIR_HOME = 69,       // the home directory
  STANDARD_DIR_SETTINGS = 70,   // <home>/Settings
  STANDARD_DIR_VARIABLES = 71,  // <home>/Settings/Variables
  STANDARD_DIR_LOGS = 73,       // <home>/Logs
};

// Sizes of caller buffers.
constexpr size_t PATH_BUFFER_SIZE = 1088;              // path_component `out`
constexpr size_t STORED_VARIABLE_BUFFER_SIZE = 260;    // get_stored_variable `buffer`
constexpr size_t HOME_SUBDIRECTORY_BUFFER_SIZE = 261;  // make_home_subdirectory `out`
constexpr size_t MAKE_DIRECTORIES_MAX = 260;           // longest path make_directories builds

// Q7_HOME_DIR of the system environment when set and not empty; else the
// ProgramFilesDir setting followed by "/Tarnwick"; else "/opt/Tarnwick".
// Found afresh on every call. Null, with an error line in the log, when
// Q7_HOME_DIR is set but too long to hold (1024 bytes or more) or has a
// ".." step: such a home is refused rather than replaced by another one.
const char* get_home_directory();

// The value `name` of the system (or user) environment, as stored, or null
// when missing or when its stored size (with the NUL) is 0 or >= 1024.
const char* read_environment_variable(const char* name, bool system);

// The folder of `kind` (not made); " " for an unknown kind or a refused home.
const char* get_standard_directory(int kind);

// Makes the home directory, Settings, Variables and Logs; the last three are
// made private (0700) when made here. When they are real folders owned by
// this user that group or others may write into, Settings and Variables
// lose those write bits (0775 becomes 0755: the users who share the home
// still read them) and Logs becomes 0700; one that others may only read,
// such as an installed 0755 Settings, is left as it is. The home
// directory's own mode is left alone. 1 on success; 0, making nothing,
// with an error line in the log, for a refused home, a home whose folders
// would be too long for make_directories, or a Settings, Variables or Logs
// that is a symbolic link; 0 when a folder cannot be made.
int make_standard_directories();

bool is_file(const char* path);
bool is_directory(const char* path);
// Owner-only mode: 0600 / 0400 for a file, 0700 / 0500 for a folder.
bool chmod_private(const char* path, bool writable);
// Size of a regular file, else 0.
int64_t file_size64(const char* path);

// The index-th '/'-separated part of `path`, or null. Part 0 keeps a leading
// "/" or "//"; a part 0 ending in ':' gets a '/' added. Also copied to `out`
// (PATH_BUFFER_SIZE bytes) when it is not null.
const char* path_component(const char* path, int index, char* out);

// Appends '/' (when dst is not empty) and `name` to dst, which holds
// `capacity` bytes. False, with dst unchanged, when the result does not fit.
bool append_path(char* dst, size_t capacity, const char* name);

// "dir/name", or `name` alone when dir is null or empty. Null when name is
// null, when it is absolute or has a ".." part while dir is given, or when
// the result is too long.
const char* join_path(const char* dir, const char* name);

// Makes every missing folder along `path`. 1 when it ends as a folder, 0 on
// the first one that cannot be made, after removing the folders this call
// made, or for a path longer than MAKE_DIRECTORIES_MAX - 1 (nothing made).
// The first two parts of a "//server/share" path are never made.
int make_directories(const char* path);

// Cleans a path in place into a valid file name: : * ? \ " < > | become
// ; + ! - ' { } - (a drive colon at index 1 stays, '/' always stays); with
// space_char, white space becomes it; with backslash_char, every '/' becomes
// it; doubled separators after index 1 are collapsed one at a time.
// Returns the length before cleaning.
int sanitize_path(char* path, int space_char, int backslash_char);

// Reads the stored variable `name` (a plain file name: not empty, no '/' or
// '\\', not "." or "..") from the Variables folder into `buffer`
// (STORED_VARIABLE_BUFFER_SIZE bytes) or a static buffer when null. The file
// holds a little-endian int32 length n (0..259) and n bytes. Null when the
// name is refused, the file is missing or malformed.
char* get_stored_variable(const char* name, char* buffer);
// The same under a lock of its own.
char* get_stored_variable_locked(const char* name, char* buffer);

bool rename_file(const char* from, const char* to);
bool delete_file(const char* path);
// The text after the last '/', or the whole path.
const char* file_name_part(const char* path);
// Shifts path -> stem.1.ext -> ... -> stem.<count>.ext. Returns the number of
// files moved, or -1 on the first failure.
int make_numbered_backups(const char* path, int count);
// Makes the folder `name` under the home directory when missing and returns
// the path of `file` in it (or of the folder, with a trailing '/', when file
// is null), in `out` (HOME_SUBDIRECTORY_BUFFER_SIZE bytes) or a static
// buffer. Null on failure, for a result over 260 characters, when name or
// file is absolute or has a ".." part, or when the folder is a symbolic link.
const char* make_home_subdirectory(const char* name, const char* file, char* out);

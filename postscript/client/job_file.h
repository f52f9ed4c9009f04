// Job files: the enciphered form of a PostScript job, shared by the job
// client and the service.
//
// Plain form: the line "%!PS-Adobe-3.0", the line
// "%%RasterInfo: <result path> <width> <height> <oversampling>" (spaces of
// the path written as '('), then the caller's PostScript byte for byte;
// each line ends with a single line feed. The file is cut into blocks of
// kJobBlockSize bytes at offsets 65536 k; each block is enciphered on its
// own (GostCipher CFB from the IV, as if zero-filled to a whole block) and
// only the bytes the block holds are stored. A byte of CFB output depends
// only on the bytes before it, so a short last block deciphers correctly.
//
// A job file is written as "<name>.part" and renamed to its name once
// complete: a job under its final name is always whole. Readers skip names
// ending in ".part".
#pragma once

#include <cstddef>
#include <cstdio>

#include "postscript/client/gost_cipher.h"
#include "postscript/client/job_key.h"

constexpr size_t kJobBlockSize = 65536;
// Longest path, RasterInfo line or folder text the protocol carries.
constexpr size_t kJobTextMax = 259;
// Suffix of a job file being written.
extern const char* const kJobPartSuffix;

// n bytes from the system's random source; false when it fails.
bool fill_random(void* out, size_t n);

// A fresh random (version 4) UUID as 36 lower-case characters, from the
// system's random source; free it with free_uuid_string. Null when the
// random source fails or memory runs out.
char* new_uuid_string();
void free_uuid_string(char* uuid);

// "%%RasterInfo: <path> <width> <height> <oversampling>" into out; the path
// must already be encoded (encode_path_spaces). False, with out empty, when
// the line would not fit in `capacity` bytes.
bool format_raster_info(char* out, size_t capacity, const char* encoded_path, int width, int height,
                        int oversampling);
// The two header lines of a job, "%!PS-Adobe-3.0\n<raster_info>\n", into
// out; false, with out empty, when they would not fit.
bool format_job_header(char* out, size_t capacity, const char* raster_info);

// Every ' ' becomes '(' / every '(' becomes ' ', in place. Both return text.
char* encode_path_spaces(char* text);
char* decode_path_spaces(char* text);

// True when `name` ends in ".part".
bool is_partial_job_name(const char* name);

// Enciphers `header` (may be null or empty: nothing in front), then every
// byte of `source`, into the open descriptor `fd` in job blocks; the header
// goes into the first block with the first piece of the source, so an empty
// source gives an empty file whatever the header. The header must be
// shorter than one block. False on a read error of the source, a short
// write or a header too long.
bool write_job_stream(FILE* source, const char* header, int fd, const JobKey& key);

// Writes the job file `job_path` from the file `source_path`: creates
// "<job_path>.part" (exclusively, never through a link, mode 0640), fills
// it with write_job_stream and renames it to job_path, replacing a file of
// that name. On any failure the ".part" file is removed and false is
// returned; a source that cannot be opened writes its system error text to
// standard error and creates nothing.
bool write_job_file(const char* source_path, const char* header, const char* job_path, const JobKey& key);

// Writes all n bytes to fd, retrying short writes; false on an error.
bool write_whole(int fd, const void* data, size_t n);

// Gives a new cipher the job's IV, then its key (the protocol's order).
void init_job_cipher(GostCipher* cipher, const JobKey& key);

// Reads the next block of a job file from `fd` (up to kJobBlockSize bytes,
// retrying short reads) and deciphers it into `plain` (kJobBlockSize bytes)
// with a cipher made by init_job_cipher. Returns the number of bytes, 0 at
// the end, -1 on a read error. A block is always read whole, so successive
// calls keep to the block offsets.
long read_job_block(int fd, GostCipher* cipher, unsigned char* plain);

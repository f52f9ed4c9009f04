// psjob: enciphers a PostScript file into a job file and deciphers a job
// file back, with the job key of the home directory's setting
// PS_RASTER_SERVICE_KEY (the built-in test key when it is missing).
//
//   psjob encipher [-r RESULT WIDTH HEIGHT OVERSAMPLING] SOURCE JOB
//       JOB: SOURCE enciphered byte for byte; with -r, behind the two
//       header lines a client writes ("%!PS-Adobe-3.0" and the RasterInfo
//       line; spaces of RESULT are written '('). JOB is written as
//       JOB.part and renamed when complete, so a watching service never
//       sees half a job.
//   psjob decipher JOB [PLAIN]
//       The plain job to PLAIN, or to standard output.
//   psjob newkey SETTING
//       A random job key and IV from the system's random source, written
//       as the stored-variable file SETTING (mode 0640; an existing file is
//       left alone and is an error). The install script makes the key so.
//
// Exit status 0 on success, 1 on a failure, 2 for a wrong command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "postscript/client/gost_cipher.h"
#include "postscript/client/job_file.h"
#include "postscript/client/job_key.h"

namespace {

int usage() {
  fputs("usage: psjob encipher [-r RESULT WIDTH HEIGHT OVERSAMPLING] SOURCE JOB\n"
        "       psjob decipher JOB [PLAIN]\n"
        "       psjob newkey SETTING\n",
        stderr);
  return 2;
}

bool load_key(JobKey* key) {
  switch (load_job_key(key)) {
    case JOB_KEY_SETTING: return true;
    case JOB_KEY_DEFAULT:
      fprintf(stderr, "psjob: %s is not set: using the built-in test key\n", kJobKeySettingName);
      return true;
    default:
      fprintf(stderr, "psjob: the setting %s is not usable\n", kJobKeySettingName);
      return false;
  }
}

// A whole number in lo..hi, or -1.
int number(const char* text, int lo, int hi) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi) return -1;
  return (int)v;
}

int encipher(int argc, char** argv) {
  std::string header;
  int i = 0;
  if (argc >= 1 && strcmp(argv[0], "-r") == 0) {
    if (argc < 5) return usage();
    const int w = number(argv[2], 4, 4096), h = number(argv[3], 4, 4096), n = number(argv[4], 1, 64);
    if (w < 0 || h < 0 || n < 0) {
      fputs("psjob: width and height must lie in 4..4096, oversampling in 1..64\n", stderr);
      return 2;
    }
    std::string result = argv[1];
    if (result.size() > kJobTextMax) {
      fputs("psjob: the result path is longer than 259 characters\n", stderr);
      return 2;
    }
    encode_path_spaces(&result[0]);
    char info[kJobTextMax + 1], lines[kJobTextMax + 32];
    if (!format_raster_info(info, sizeof info, result.c_str(), w, h, n) ||
        !format_job_header(lines, sizeof lines, info)) {
      fputs("psjob: the RasterInfo line would be longer than 259 characters\n", stderr);
      return 2;
    }
    header = lines;
    i = 5;
  }
  if (argc - i != 2) return usage();
  FILE* source = fopen(argv[i], "rb");
  if (!source) {
    fprintf(stderr, "psjob: cannot open %s: %s\n", argv[i], strerror(errno));
    return 1;
  }
  fclose(source);
  JobKey key;
  if (!load_key(&key)) return 1;
  const bool ok = write_job_file(argv[i], header.c_str(), argv[i + 1], key);
  wipe_job_key(&key);
  if (!ok) {
    fprintf(stderr, "psjob: cannot write the job %s\n", argv[i + 1]);
    return 1;
  }
  return 0;
}

int decipher(int argc, char** argv) {
  if (argc < 1 || argc > 2) return usage();
  const int in = open(argv[0], O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    fprintf(stderr, "psjob: cannot open %s: %s\n", argv[0], strerror(errno));
    return 1;
  }
  const int out = argc == 2 ? open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : 1;
  if (out < 0) {
    fprintf(stderr, "psjob: cannot write %s: %s\n", argv[1], strerror(errno));
    close(in);
    return 1;
  }
  JobKey key;
  int status = load_key(&key) ? 0 : 1;
  if (status == 0) {
    GostCipher cipher;
    init_job_cipher(&cipher, key);
    static unsigned char plain[kJobBlockSize];
    long n;
    while ((n = read_job_block(in, &cipher, plain)) > 0) {
      if (!write_whole(out, plain, (size_t)n)) {
        fputs("psjob: cannot write the plain job\n", stderr);
        status = 1;
        break;
      }
    }
    if (n < 0) {
      fprintf(stderr, "psjob: cannot read %s\n", argv[0]);
      status = 1;
    }
  }
  wipe_job_key(&key);
  close(in);
  if (out != 1 && close(out) != 0) status = 1;
  return status;
}

int new_key(int argc, char** argv) {
  if (argc != 1) return usage();
  unsigned char bytes[40];
  if (!fill_random(bytes, sizeof bytes)) {
    fputs("psjob: the system's random source failed\n", stderr);
    return 1;
  }
  // A stored variable: its length as a little-endian int32, then the text.
  char file[4 + 80];
  file[0] = 80;
  file[1] = file[2] = file[3] = 0;
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    file[4 + 2 * i] = kHex[bytes[i] >> 4];
    file[5 + 2 * i] = kHex[bytes[i] & 15];
  }
  const int fd = open(argv[0], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  bool ok = fd >= 0 && fchmod(fd, 0640) == 0 && write_whole(fd, file, sizeof file);
  if (fd >= 0 && close(fd) != 0) ok = false;
  volatile unsigned char* wipe = bytes;
  for (size_t i = 0; i < sizeof bytes; ++i) wipe[i] = 0;
  volatile char* wipe_file = file;
  for (size_t i = 0; i < sizeof file; ++i) wipe_file[i] = 0;
  if (!ok) {
    fprintf(stderr, "psjob: cannot write %s: %s\n", argv[0], strerror(errno));
    if (fd >= 0) unlink(argv[0]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (strcmp(argv[1], "encipher") == 0) return encipher(argc - 2, argv + 2);
  if (strcmp(argv[1], "decipher") == 0) return decipher(argc - 2, argv + 2);
  if (strcmp(argv[1], "newkey") == 0) return new_key(argc - 2, argv + 2);
  return usage();
}

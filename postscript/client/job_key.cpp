#include "postscript/client/job_key.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "framework/home_directory.h"
#include "framework/log.h"

const char* const kJobKeySettingName = "PS_RASTER_SERVICE_KEY";
const char* const kDefaultJobKeyHex =
    "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
    "1234567890abcdef";

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32-bit number of eight hex digits, most significant first.
bool hex_word(const char* p, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const int d = hex_value(p[i]);
    if (d < 0) return false;
    v = v << 4 | (uint32_t)d;
  }
  *out = v;
  return true;
}

void wipe_bytes(void* p, size_t n) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n--) *q++ = 0;
}

// True when something stands at the setting's path, or when it cannot be
// told (its folder cannot be searched): only a key that is surely missing
// gives way to the default.
bool setting_may_exist() {
  const char* path = join_path(get_standard_directory(STANDARD_DIR_VARIABLES), kJobKeySettingName);
  struct stat st;
  return path && (lstat(path, &st) == 0 || (errno != ENOENT && errno != ENOTDIR));
}

}  // namespace

void wipe_job_key(JobKey* key) {
  if (key) wipe_bytes(key, sizeof *key);
}

bool parse_job_key(const char* hex, JobKey* out) {
  wipe_job_key(out);
  if (!hex || strlen(hex) != 80) return false;
  JobKey k;
  bool ok = true;
  for (int i = 0; i < 8 && ok; ++i) ok = hex_word(hex + 8 * i, &k.key[i]);
  // The IV's first eight digits are its high half, word 1.
  if (ok) ok = hex_word(hex + 64, &k.iv[1]) && hex_word(hex + 72, &k.iv[0]);
  if (ok) *out = k;
  wipe_job_key(&k);
  return ok;
}

JobKeySource load_job_key(JobKey* out) {
  char value[STORED_VARIABLE_BUFFER_SIZE];
  JobKeySource source = JOB_KEY_DEFAULT;
  if (get_stored_variable_locked(kJobKeySettingName, value)) {
    source = parse_job_key(value, out) ? JOB_KEY_SETTING : JOB_KEY_INVALID;
    if (source == JOB_KEY_INVALID)
      log_printf(LOG_ERROR, "The setting %s is not 80 hexadecimal digits: no job key\n", kJobKeySettingName);
  } else if (setting_may_exist()) {
    // Present but unreadable (permissions, a bad length, a folder that
    // cannot be searched): not the default.
    wipe_job_key(out);
    source = JOB_KEY_INVALID;
    log_printf(LOG_ERROR, "The setting %s cannot be read: no job key\n", kJobKeySettingName);
  } else {
    parse_job_key(kDefaultJobKeyHex, out);
  }
  wipe_bytes(value, sizeof value);
  return source;
}

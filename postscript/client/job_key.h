// The job key and IV that the job client and the service share.
//
// Both come from the stored variable PS_RASTER_SERVICE_KEY: 80 hexadecimal
// digits (either case), the 256-bit key then the 64-bit IV. The key words
// K0..K7 are the key's bytes four at a time, most significant first; the IV
// is one 64-bit number whose low half is word 0. When the setting is
// missing, both sides use the published test key and IV below, so a fresh
// build works out of the box; an installed service gets a random key in the
// setting. The key is never logged or written into a job file.
#pragma once

#include <cstdint>

// Name of the stored variable.
extern const char* const kJobKeySettingName;
// The built-in default: the key and IV of the published test vectors.
extern const char* const kDefaultJobKeyHex;

struct JobKey {
  uint32_t key[8];
  uint32_t iv[2];
};

enum JobKeySource {
  JOB_KEY_DEFAULT = 0,  // no setting: the built-in test key
  JOB_KEY_SETTING = 1,  // read from the setting
  JOB_KEY_INVALID = 2,  // the setting exists but is not 80 hex digits: no key
};

// Parses 80 hex digits (nothing else, no white space). False, with *out
// cleared, otherwise.
bool parse_job_key(const char* hex, JobKey* out);

// Fills *out from the setting, or from the default when the setting is
// missing (nothing at its path, or no folder for it). A setting that exists
// but cannot be read, or whose folder cannot be searched, counts as invalid.
// With JOB_KEY_INVALID *out is cleared and must not be used: a
// damaged setting never falls back to the published key. Logs one error
// line (without the value) for an invalid setting.
JobKeySource load_job_key(JobKey* out);

// Clears a key in a way the optimiser keeps.
void wipe_job_key(JobKey* key);

#include "catalogue.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/data_files.h"
#include "framework/home_directory.h"
#include "fxnode.h"

namespace {

constexpr int kLineBuffer = 500;
constexpr int kStarLineLength = 190;
constexpr double kOneOver60 = 0.016666666666666666;

// The file name at the end of a path.
const char* file_name_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Reads whole lines into a 500-byte buffer. A line longer than the buffer
// comes in pieces, all of which are refused; so is a last line without a
// newline when `need_newline`. CR before the newline is dropped. Reading
// ends at `byte_limit` bytes: a line that would end beyond it is not given,
// and over_limit() says so.
class LineReader {
 public:
  LineReader(FILE* f, bool need_newline, long long byte_limit)
      : f_(f), need_newline_(need_newline), byte_limit_(byte_limit) {}
  bool over_limit() const { return over_limit_; }
  // Next usable line (without its end), or null at the end of the file.
  const char* next(size_t* length) {
    for (;;) {
      if (over_limit_ || !std::fgets(buf_, kLineBuffer, f_)) return nullptr;
      if (ftello(f_) > byte_limit_) {
        over_limit_ = true;
        return nullptr;
      }
      size_t n = std::strlen(buf_);
      const bool complete = n > 0 && buf_[n - 1] == '\n';
      const bool was_piece = in_long_line_;
      in_long_line_ = !complete && !std::feof(f_);
      if (was_piece || in_long_line_) continue;
      if (!complete && need_newline_) continue;
      if (complete) buf_[--n] = '\0';
      if (n > 0 && buf_[n - 1] == '\r') buf_[--n] = '\0';
      *length = n;
      return buf_;
    }
  }

 private:
  FILE* f_;
  bool need_newline_;
  long long byte_limit_;
  bool over_limit_ = false;
  bool in_long_line_ = false;
  char buf_[kLineBuffer];
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated token of s from *pos; false at the end.
bool next_token(const char* s, size_t* pos, std::string* token) {
  size_t i = *pos;
  while (s[i] && is_blank(s[i])) ++i;
  if (!s[i]) return false;
  const size_t start = i;
  while (s[i] && !is_blank(s[i])) ++i;
  token->assign(s + start, i - start);
  *pos = i;
  return true;
}

// Whole-token integer in 32-bit range.
bool parse_int(const std::string& t, long* out) {
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = v;
  return true;
}

// Leading number of a text (as %f reads it); 0 when there is none or it is
// not finite.
float parse_float_or_zero(const char* t) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(t, &end);
  if (end == t || errno == ERANGE || !std::isfinite(v) || std::fabs(v) > 3.0e38) return 0.0f;
  return (float)v;
}

float token_float_or_zero(const std::string& t) { return parse_float_or_zero(t.c_str()); }

// A fixed-width field copied into a zeroed buffer and read as a number;
// 0 when blank or unreadable.
float field_float(const char* line, int offset, int width) {
  char field[11] = {0};
  std::memcpy(field, line + offset, (size_t)width);
  return parse_float_or_zero(field);
}

void warn_over_limit(const char* path, long long limit, const char* what) {
  char line[200];
  std::snprintf(line, sizeof line, "NightSky: %.60s is larger than %lld MiB; the %s after that are left out.",
                file_name_of(path), limit >> 20, what);
  msgwarn(line);
}

}  // namespace

bool is_flagged_star(int32_t number) {
  switch (number) {
    case 550: case 569: case 590: case 612: case 907: case 912: case 913:
      return true;
    default:
      return false;
  }
}

int location_name_score(const char* name, const char* text) {
  std::string a = name ? name : "", b = text ? text : "";
  for (char& c : a) c = (char)std::tolower((unsigned char)c);
  for (char& c : b) c = (char)std::tolower((unsigned char)c);
  const std::string& pattern = b.size() < a.size() ? b : a;
  const std::string& subject = b.size() < a.size() ? a : b;
  if (pattern.empty()) return 0;
  size_t pos = 0;
  int run = 0, best = 0;
  for (char c : subject) {
    if (c == pattern[pos]) {
      ++pos;
      ++run;
      if (pos == pattern.size()) return run;
    } else {
      if (run > best) best = run;
      run = 0;
      pos = 0;
    }
  }
  return run > best ? run : best;
}

void split_degrees(double value, int* degrees, double* minutes) {
  const int d = (int)value;  // toward zero
  const double fraction = value - d;
  *degrees = d;
  *minutes = d != 0 ? std::fabs(fraction) * 60.0 : fraction * 60.0;
}

StarData::StarData() = default;

std::string StarData::data_folder(const char* fallback) { return home_data_folder("fk5.dat", fallback); }

int StarData::read_star_catalogue(const char* path, int first) {
  FILE* f = open_regular_file(path);
  if (!f) return 0;
  CNumericLocale c_locale;
  LineReader reader(f, true, kCatalogueByteLimit);
  int count = 0, index = first;
  size_t n = 0;
  while (const char* line = reader.next(&n)) {
    if (n != (size_t)kStarLineLength) continue;
    // Nine leading numbers: number; RA h m s; pm RA; Dec d m s; pm Dec.
    std::string tok[9];
    size_t pos = 0;
    int got = 0;
    while (got < 9 && next_token(line, &pos, &tok[got])) ++got;
    long number = 0;
    if (got < 1 || !parse_int(tok[0], &number)) continue;  // not a star line
    long ra_h = 0, ra_m = 0, de_d = 0, de_m = 0;
    if (got > 1 && !parse_int(tok[1], &ra_h)) ra_h = 0;
    if (got > 2 && !parse_int(tok[2], &ra_m)) ra_m = 0;
    const float ra_s = got > 3 ? token_float_or_zero(tok[3]) : 0.0f;
    const float pm_ra = got > 4 ? token_float_or_zero(tok[4]) : 0.0f;
    if (got > 5 && !parse_int(tok[5], &de_d)) de_d = 0;
    if (got > 6 && !parse_int(tok[6], &de_m)) de_m = 0;
    const float de_s = got > 7 ? token_float_or_zero(tok[7]) : 0.0f;
    const float pm_dec = got > 8 ? token_float_or_zero(tok[8]) : 0.0f;
    const bool south = got > 5 && !tok[5].empty() && tok[5][0] == '-';

    const float ra = (float)(ra_s * kOneOver60 * kOneOver60 + ra_m * kOneOver60 + (double)ra_h);
    float dec = (float)(std::labs(de_d) + de_s * kOneOver60 * kOneOver60 + de_m * kOneOver60);
    if (south) dec = -dec;

    const float magnitude = field_float(line, 124, 5);
    const float parallax = field_float(line, 138, 6);
    const float radial_velocity = field_float(line, 146, 6);
    char letter = line[130];
    int subclass = 0;
    if (std::isdigit((unsigned char)line[131])) {
      long v = 0;
      for (int i = 131; i < kStarLineLength && std::isdigit((unsigned char)line[i]) && v <= 127; ++i)
        v = v * 10 + (line[i] - '0');
      subclass = v <= 127 ? (int)v : 0;
    }

    StarRecord* r = stars.at(index);
    if (!r) break;  // out of memory: keep what was read
    astro::make_catalogue_entry("FK5", "", (int32_t)number, ra, dec, pm_ra, pm_dec, parallax, radial_velocity,
                                &r->entry);
    r->magnitude = magnitude;
    r->flag = is_flagged_star((int32_t)number) ? 1 : 0;
    r->spectral_class = letter;
    r->subclass = (int8_t)subclass;
    ++count;
    ++index;
  }
  if (reader.over_limit()) warn_over_limit(path, kCatalogueByteLimit, "stars");
  std::fclose(f);
  return count;
}

int StarData::read_location_list(const char* path, int first) {
  FILE* f = open_regular_file(path);
  if (!f) {
    msgwarn("Error in loading location Data\n");
    return 0;
  }
  CNumericLocale c_locale;
  LineReader reader(f, false, kLocationByteLimit);
  int count = 0, index = first;
  size_t n = 0;
  while (const char* line = reader.next(&n)) {
    std::string tok[3];
    size_t pos = 0;
    int got = 0;
    while (got < 3 && next_token(line, &pos, &tok[got])) ++got;
    // Three numbers and a name; anything else is not a location.
    if (got < 3 || !line[pos] || !line[pos + 1]) continue;
    char* end = nullptr;
    bool numbers = true;
    float v[3];
    for (int i = 0; i < 3; ++i) {
      const double d = std::strtod(tok[i].c_str(), &end);
      if (end == tok[i].c_str() || !(std::fabs(d) <= FLT_MAX)) {
        numbers = false;
        break;
      }
      v[i] = (float)d;
    }
    if (!numbers) continue;
    LocationRecord* r = locations.at(index);
    if (!r) break;
    std::memset(r->name, 0, sizeof r->name);
    std::strncpy(r->name, line + pos + 1, sizeof r->name - 1);
    r->latitude = v[0];
    r->longitude = v[1];
    r->ut_offset = v[2];
    ++count;
    ++index;
  }
  if (reader.over_limit()) warn_over_limit(path, kLocationByteLimit, "places");
  std::fclose(f);
  return count;
}

void StarData::load(const std::string& data_folder) {
  folder = data_folder;
  star_count = 0;
  star_count += read_star_catalogue((folder + "fk5.dat").c_str(), 0);
  const bool have_main = is_file((folder + "fk5.dat").c_str());
  star_count += read_star_catalogue((folder + "fk5_ext.dat").c_str(), star_count);
  if (!have_main && !is_file((folder + "fk5_ext.dat").c_str())) msgwarn("Error in loading star catalogue Data\n");
  location_count = read_location_list((folder + "location.dat").c_str(), 0);
}

int StarData::best_location(const char* text) const {
  int best = -1, chosen = -1;
  for (int i = 0; i < location_count; ++i) {
    const int score = location_name_score(locations[i].name, text);
    if (score > best) {
      best = score;
      chosen = i;
    }
  }
  return chosen;
}

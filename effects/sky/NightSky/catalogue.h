// NightSky's data: the star catalogues (fixed 190-column lines) and the
// observer places, read once into growable tables, and the fuzzy place-name
// match.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "astrometry.h"

// One array of fixed-size records that grows by its step or by its whole
// size, whichever is more, so that filling it costs time in proportion to
// the records; it never shrinks. The owner keeps the count of valid records.
template <class T>
class GrowableTable {
 public:
  GrowableTable(int initial, int step) : step_(step > 0 ? step : 1) {
    if (initial > 0) {
      data_ = static_cast<T*>(std::calloc((size_t)initial, sizeof(T)));
      if (data_) capacity_ = initial;
    }
  }
  ~GrowableTable() { std::free(data_); }
  GrowableTable(const GrowableTable&) = delete;
  GrowableTable& operator=(const GrowableTable&) = delete;

  // The record at `index`, growing the table until it holds it; null for a
  // negative index or when memory runs out (the table is then unchanged).
  T* at(int index) {
    if (index < 0) return nullptr;
    if (index >= capacity_) {
      long long capacity = capacity_;
      while (capacity <= index) capacity += capacity > step_ ? capacity : step_;
      if (capacity > INT_MAX) capacity = INT_MAX;
      T* grown = static_cast<T*>(std::calloc((size_t)capacity, sizeof(T)));
      if (!grown) return nullptr;
      if (data_) std::memcpy(grown, data_, (size_t)capacity_ * sizeof(T));
      std::free(data_);
      data_ = grown;
      capacity_ = (int)capacity;
    }
    return &data_[index];
  }
  const T& operator[](int index) const { return data_[index]; }
  int capacity() const { return capacity_; }

 private:
  T* data_ = nullptr;
  int capacity_ = 0;
  int step_;
};

struct StarRecord {
  astro::CatalogueEntry entry;
  float magnitude;
  int32_t flag;  // 1 for the stars drawn at full strength as points
  char spectral_class;
  int8_t subclass;
};

struct LocationRecord {
  char name[52];
  float longitude;  // degrees, east positive
  float latitude;   // degrees, north positive
  float ut_offset;  // hours added to local time to give universal time
};

// True for the seven catalogue numbers that are always drawn at full
// strength in the Points style.
bool is_flagged_star(int32_t number);

// How well a location name matches a typed text: the longest run of the
// longer text (lower-cased) that matches the shorter from its start; the
// whole shorter text when it occurs. With equal lengths the name is the
// pattern.
int location_name_score(const char* name, const char* text);

// Degrees and minutes for the panel such that |degrees| + minutes / 60,
// negated when degrees < 0, gives `value` back: minutes carry the sign only
// when the degrees are 0.
void split_degrees(double value, int* degrees, double* minutes);

class StarData {
 public:
  StarData();

  // The folder that holds the files: Q7_HOME_DIR of the process when set,
  // else the framework's home directory, followed by "/Data/". When that
  // folder has no fk5.dat but `fallback` (a folder ending in a separator)
  // has, the fallback is used.
  static std::string data_folder(const char* fallback);

  // Data files are read only when they are regular files (a device, pipe or
  // folder counts as missing) and only up to these sizes, far beyond what a
  // catalogue of the whole naked-eye sky or a list of places needs; the rest
  // of a larger file is left out with a warning.
  static constexpr long long kCatalogueByteLimit = 32ll << 20;
  static constexpr long long kLocationByteLimit = 4ll << 20;

  // Reads one catalogue file into the star table from record `first` on;
  // the number of stars read (0 when the file cannot be opened).
  int read_star_catalogue(const char* path, int first);
  // Reads the location file from record `first` on; the number read (0 when
  // it cannot be opened). A line whose numbers are not finite single-precision
  // values is no place.
  int read_location_list(const char* path, int first);
  // Both catalogues, then the location list, from `folder`. Warns when no
  // catalogue or no location list can be opened.
  void load(const std::string& folder);

  // The best-matching location for `text`, or -1 with no locations. Ties go
  // to the earlier one.
  int best_location(const char* text) const;

  GrowableTable<StarRecord> stars{1000, 100};
  GrowableTable<LocationRecord> locations{0, 20};
  int star_count = 0;
  int location_count = 0;
  std::string folder;
};

// What every simulation effect shares: the fixed band count and the band
// tasks, the panel's requests to the next frame, the record limit and the
// release of a sprite table.
//
// A simulation advances by one step per rendered frame, so its frames are
// rendered by one node in order. The panel runs on the host's threads while
// a frame may be rendering: it never touches the population, it only sets a
// request that the next frame takes and carries out.
#pragma once

#include <atomic>

#include "fxnode.h"
#include "framework/row_split.h"
#include "imagelib/sprite.h"

// Live records a simulation may hold; births beyond it are not made.
constexpr long kParticleRecordLimit = 2000000;

// Frees every sprite of a table and empties its slots.
template <int N>
void free_sprites(Sprite* (&table)[N]) {
  for (Sprite*& s : table) {
    free_sprite(s);
    s = nullptr;
  }
}

// A request flag: set by the panel, taken (read and cleared) by the frame.
class SimulationRequest {
 public:
  explicit SimulationRequest(int initial = 0) : flag_(initial) {}
  void set() { flag_.store(1, std::memory_order_release); }
  bool pending() const { return flag_.load(std::memory_order_acquire) != 0; }
  bool take() { return flag_.exchange(0, std::memory_order_acq_rel) != 0; }

 private:
  std::atomic<int> flag_;
};

// The requests of the restart and pre-roll buttons: the next frame empties
// the population, runs the pre-roll, or both.
struct RestartPrerollRequests {
  void restart() { restart_requested.set(); }
  void restart_preroll() {
    restart_requested.set();
    preroll_requested.set();
  }
  void request_preroll() { preroll_requested.set(); }

  SimulationRequest restart_requested{0};
  SimulationRequest preroll_requested{0};
};

// The generator state of a frame's random table: trunc(-(seed + time + 1)
// x 10) in double precision, held to the int range. At or below zero it
// restarts the generator, so the table depends on seed and time alone;
// times below -(seed + 1) give a positive state, which does not restart it.
int frame_table_seed(double seed, double time);

// Births of this step that keep `live` + births within the limit. The first
// step that cuts births warns once (`warned` remembers it; clear it when the
// population is emptied).
int limit_births(long live, int wanted, bool* warned, const char* effect_name);

class RgbaImage;
class ImageInput;
// A frame of an effect whose particle system could not be allocated: the
// output becomes input A, with a warning naming the effect, and the frame
// counts as refused. Returns true when that was so (`has_system` false).
bool passed_through_without_system(bool has_system, const char* effect_name, RgbaImage* out, const ImageInput& a);

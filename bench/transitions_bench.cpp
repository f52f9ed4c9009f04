// The GL transitions at 1920x1080 half way (1 and 4 samples; the strips,
// the four quarter pages with their eight mesh draws a sample and the
// thinnest spiral, some 6,250 quads a sample, also at 16), Swipe's frame
// with its two 3W x H strips (time and the process's peak memory), and the
// pieces of the engine's frame at that size: the context with its buffers,
// one texture upload (done once per sample), filling the texture from clip
// A, adding a sample into the sums, averaging them and halving the result
// into the output. Median milliseconds. Run with
// GALLIUM_OVERRIDE_CPU_CAPS=none set to time the GL unpinned.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_runs.h"
#include "effect_harness.h"
#include "host_pixels.h"
#include "test_picture.h"
#include "transitions/swengine/sw_engine.h"

const PluginDescriptor& zephrons_descriptor_StripSlideSW();
const PluginDescriptor& zephrons_descriptor_StripTurnSW();
const PluginDescriptor& zephrons_descriptor_PageTurnSW();
const PluginDescriptor& zephrons_descriptor_FourTurnSW();
const PluginDescriptor& zephrons_descriptor_ShatterTurnSW();
const PluginDescriptor& zephrons_descriptor_SpiralTurnSW();
const PluginDescriptor& zephrons_descriptor_MeltSlideSW();
const PluginDescriptor& zephrons_descriptor_TileTurnSW();
const PluginDescriptor& zephrons_descriptor_FanFoldSW();
const PluginDescriptor& zephrons_descriptor_ConcertinaSW();
const PluginDescriptor& zephrons_descriptor_Swipe();

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kTW = 2048, kTH = 2048;

struct Case {
  const char* name;
  const PluginDescriptor& (*descriptor)();
  const char* progress;
  double half_way;
  bool at_16;  // also timed at 16 samples
  const char* samples = "Samples: %s";
  const char* extra = nullptr;  // one more number set
  double extra_value = 0;
};
const Case kCases[] = {
    {"StripSlideSW", zephrons_descriptor_StripSlideSW, "Slide", 0.5, true},
    {"StripTurnSW", zephrons_descriptor_StripTurnSW, "Turn", 0.5, true},
    {"PageTurnSW", zephrons_descriptor_PageTurnSW, "Turn", 0.5, false},
    {"FourTurnSW", zephrons_descriptor_FourTurnSW, "Turn", 0.5, true},
    {"ShatterTurnSW", zephrons_descriptor_ShatterTurnSW, "Turn", 0.2, false},
    {"SpiralTurnSW", zephrons_descriptor_SpiralTurnSW, "Turn", 0.5, false},
    {"SpiralTurnSW thickness 0.01", zephrons_descriptor_SpiralTurnSW, "Turn", 0.5, true, "Samples: %s", "Thickness",
     0.01},
    {"MeltSlideSW", zephrons_descriptor_MeltSlideSW, "Turn", 0.5, false, "Ghosts: %s"},
    {"TileTurnSW", zephrons_descriptor_TileTurnSW, "Turn", 0.5, false},
    {"FanFoldSW", zephrons_descriptor_FanFoldSW, "Turn", 0.5, false},
    {"ConcertinaSW", zephrons_descriptor_ConcertinaSW, "Turn", 0.5, false},
};

void render_case(benchmark::State& state, const Case* c, int samples_index0) {
  EffectHarness h(c->descriptor(), kW, kH);
  make_test_picture(h.input(0).img);
  fill_noise(h.input(1), 3);
  fill_noise(h.input(2), 5);
  h.set_number(c->progress, c->half_way);
  if (c->extra) h.set_number(c->extra, c->extra_value);
  h.set_option("Background: %s", 2);
  h.set_option(c->samples, samples_index0);
  for (auto _ : state)
    if (h.render(0) != 1) {
      state.SkipWithError("frame refused");
      break;
    }
}

// Swipe moving one percent a frame (a blur of L = 8 x 1920 x 0.01 = 153.6),
// half way, with the process's peak resident memory.
void swipe_frame(benchmark::State& state) {
  EffectHarness h(zephrons_descriptor_Swipe(), kW, kH);
  make_test_picture(h.input(0).img);
  fill_noise(h.input(1), 3);
  double t = 0;
  for (auto _ : state) {
    h.set_number("Move", 50 + std::fmod(t, 2), false);
    if (h.render(t) != 1) {
      state.SkipWithError("frame refused");
      break;
    }
    t += 1;
  }
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_MB"] = (double)ru.ru_maxrss / 1024.0;
}

// What the engine's frame does with the context: create it, read the limits
// on a one-pixel buffer, bind the HD buffer, finish, unbind, destroy.
void context_with_buffers(benchmark::State& state) {
  const SWTransitionGL* gl = sw_gl();
  std::vector<unsigned short> buffer((size_t)kW * kH * 4), probe(4);
  for (auto _ : state) {
    OSMesaContext ctx = gl->CreateContextExt(OSMESA_RGBA, 24, 0, 32, nullptr);
    gl->MakeCurrent(ctx, probe.data(), GL_UNSIGNED_SHORT, 1, 1);
    GLint max_texture = 0;
    gl->GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
    gl->MakeCurrent(ctx, buffer.data(), GL_UNSIGNED_SHORT, kW, kH);
    gl->Viewport(0, 0, kW, kH);
    gl->Finish();
    gl->MakeCurrent(nullptr, nullptr, 0, 0, 0);
    gl->DestroyContext(ctx);
  }
}

void texture_upload(benchmark::State& state) {
  const SWTransitionGL* gl = sw_gl();
  std::vector<unsigned short> buffer((size_t)kW * kH * 4), texels((size_t)kTW * kTH * 4, 12345);
  OSMesaContext ctx = gl->CreateContextExt(OSMESA_RGBA, 24, 0, 32, nullptr);
  gl->MakeCurrent(ctx, buffer.data(), GL_UNSIGNED_SHORT, kW, kH);
  for (auto _ : state) {
    gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, kTW, kTH, 0, GL_RGBA, GL_UNSIGNED_SHORT, texels.data());
    gl->Finish();
  }
  gl->MakeCurrent(nullptr, nullptr, 0, 0, 0);
  gl->DestroyContext(ctx);
}

struct NoHooks : SWTransitionHooks {
  void read_transition_controls(SWTransitionEngine&) override {}
  void draw_transition_geometry(SWTransitionEngine&, float, float, bool) override {}
  FloatControlQ7& progress_control() override { return progress; }
  FloatControlQ7 progress;
};

void fill_texture(benchmark::State& state) {
  NoHooks hooks;
  SWTransitionEngine e(&hooks);
  RgbaImage clip(kW, kH);
  clip.fill(1000, 2000, 3000, 32767);
  e.output_width = kW;
  e.output_height = kH;
  unsigned short* texels = e.alloc_texture_buffer(kW, kH);
  for (auto _ : state) e.fill_texture_oriented(&clip, texels);
  std::free(texels);
}

void add_sample(benchmark::State& state) {
  std::vector<unsigned short> buffer((size_t)kW * kH * 4, 4321);
  std::vector<uint32_t> sums(buffer.size(), 0);
  for (auto _ : state) add_sample_to_sums(buffer.data(), sums.data(), kW, kH);
}

void average_samples(benchmark::State& state) {
  std::vector<uint32_t> sums((size_t)kW * kH * 4, 16 * 4321);
  std::vector<unsigned short> out(sums.size());
  for (auto _ : state) average_of_sums(sums.data(), 16, out.data(), kW, kH);
}

void halve(benchmark::State& state) {
  std::vector<unsigned short> buffer((size_t)kW * kH * 4, 4321);
  RgbaImage out(kW, kH);
  for (auto _ : state) halve_into(buffer.data(), &out);
}

}  // namespace

int main(int argc, char** argv) {
  // Pieces and frames alike run at the frames' instruction-set baseline.
  sw_gl_pin_baseline();
  for (const Case& c : kCases)
    for (int index0 : {0, 3, 9}) {
      if (index0 == 9 && !c.at_16) continue;
      static const char* const samples[] = {"1", "2", "3", "4", "5", "6", "8", "9", "12", "16"};
      const std::string name = std::string(c.name) + "/samples:" + samples[index0];
      timed_runs(benchmark::RegisterBenchmark(name.c_str(), render_case, &c, index0), 3);
    }
  timed_runs(benchmark::RegisterBenchmark("Swipe/moving", swipe_frame), 3);
  timed_runs(benchmark::RegisterBenchmark("piece/context with HD buffers", context_with_buffers), 3);
  timed_runs(benchmark::RegisterBenchmark("piece/texture upload 2048x2048", texture_upload), 3);
  timed_runs(benchmark::RegisterBenchmark("piece/texture fill from clip A", fill_texture), 3);
  timed_runs(benchmark::RegisterBenchmark("piece/sample into sums", add_sample), 3);
  timed_runs(benchmark::RegisterBenchmark("piece/average of sums", average_samples), 3);
  timed_runs(benchmark::RegisterBenchmark("piece/halving", halve), 3);
  return run_benchmarks(argc, argv);
}

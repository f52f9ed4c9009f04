// Typo and Jaws through PsRasterService: a Typo frame at the defaults on
// 1920 x 1080 and its parts (writing each program, each service job, the
// look), and Jaws on a large EPS with "Show Origina" on (the cached page)
// and off (a job every frame).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_runs.h"
#include "effect_harness.h"
#include "effects/postscript/Jaws/Jaws.h"
#include "effects/postscript/Typo/Typo.h"
#include "effects/postscript/common/page_jobs.h"
#include "host_pixels.h"
#include "image_io.h"
#include "psraster_service.h"

// Times two PostScript effects end to end against a running service, and the steps of a Typo frame
// one by one. main starts the service, then builds the shared parts, and the benchmarks reach both
// through global pointers. The steps depend on each other through files: the layout program is
// written and run as a job, that job leaves the origins file, and the drawing program is written
// from it and run in turn. Each step benchmark therefore redoes the earlier steps it needs before
// its timed loop, and can run alone under a filter.
const PluginDescriptor& zephrons_descriptor_Typo();
const PluginDescriptor& zephrons_descriptor_Jaws();

namespace {

// Points to a local of main, set before any benchmark runs; TypoParts also needs it while it is
// constructed.
PsRasterServiceHome* g_home = nullptr;
constexpr int kW = 1920, kH = 1080;

// coffee.png at 1920 x 1080 as input A.
void load_photo(EffectHarness* h) {
  std::string error;
  _image_str* photo = image_read(std::string(ZEPHRONS_SOURCE_DIR) + "/tests/data/coffee.png", &error);
  if (photo) {
    // Scales the photo into the input the harness already holds. If the photo cannot be read, that
    // input is left as it was.
    image_resize(photo, h->input(0).img);
    img_delete(photo);
  }
}

void BM_TypoFrame(benchmark::State& state) {
  EffectHarness h(zephrons_descriptor_Typo(), kW, kH);
  load_photo(&h);
  for (auto _ : state) {
    if (h.render() != 1) state.SkipWithError("frame refused");
  }
  state.SetItemsProcessed(state.iterations());
}

// The parts of one frame, each on its own.
struct TypoParts {
  TypoJob job;
  std::unique_ptr<RgbaImage> grey, input, page;
  std::string layout, drawing;

  TypoParts() {
    job.width = kW;
    job.height = kH;
    job.message = "hello";
    // Worked out from the job's default spacing and font size, so a change to either must come
    // before this call.
    job.entries = typo_entry_count(job.line_spacing, job.font_size, kW, kH, 1, nullptr);
    // The layout job writes this file and write_drawing reads it back; main removes it at the end.
    job.origins_path = g_home->engine_folder() + "/wscbench";
    layout = g_home->root() + "/layout.ps";
    drawing = g_home->root() + "/drawing.ps";
    grey.reset(new RgbaImage(kW, kH));
    input.reset(new RgbaImage(kW, kH));
    page.reset(new RgbaImage(kW, kH));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // A diagonal ramp kept within 0 to 32767, so that 32767 - v below cannot go negative. The
        // last pixel (1919, 1079) gets 13433 + 14027 = 27460, and its second channel 5307.
        const uint16_t v = (uint16_t)((x * 7 + y * 13) % 32768);
        grey->at(x, y) = RgbaPixel{v, v, v, v};
        input->at(x, y) = RgbaPixel{v, (uint16_t)(32767 - v), v, 32767};
      }
  }
  bool write_layout() {
    FILE* f = fopen(layout.c_str(), "w");
    const bool ok = f && typo_write_layout_program(job, f);
    if (f) fclose(f);
    return ok;
  }
  // Needs a finished layout job: without its origins file this returns false, though the drawing
  // file has by then been emptied by opening it for writing.
  bool write_drawing() {
    FILE* origins = fopen(job.origins_path.c_str(), "r");
    FILE* f = fopen(drawing.c_str(), "w");
    const bool ok = origins && f && typo_write_drawing_program(job, *grey, origins, f);
    if (f) fclose(f);
    if (origins) fclose(origins);
    return ok;
  }
};

TypoParts* g_parts = nullptr;

void BM_TypoWriteLayout(benchmark::State& state) {
  for (auto _ : state)
    if (!g_parts->write_layout()) state.SkipWithError("not written");
}

// The program is written once, outside the timing; the loop measures only the job's round trip.
void BM_TypoLayoutJob(benchmark::State& state) {
  g_parts->write_layout();
  for (auto _ : state) {
    // Only a placeholder comes back: no page.
    if (run_page_job(g_parts->layout.c_str(), g_parts->page.get(), 2, 60000) != PAGE_JOB_NO_PAGE)
      state.SkipWithError("layout job failed");
  }
}

// The untimed layout job is what puts the origins file in place. Its status is not looked at here:
// if no origins file is there, write_drawing reports it in the loop.
void BM_TypoWriteDrawing(benchmark::State& state) {
  g_parts->write_layout();
  run_page_job(g_parts->layout.c_str(), g_parts->page.get(), 2, 60000);
  for (auto _ : state)
    if (!g_parts->write_drawing()) state.SkipWithError("not written");
}

void BM_TypoDrawingJob(benchmark::State& state) {
  g_parts->write_layout();
  run_page_job(g_parts->layout.c_str(), g_parts->page.get(), 2, 60000);
  g_parts->write_drawing();
  for (auto _ : state)
    if (run_page_job(g_parts->drawing.c_str(), g_parts->page.get(), 2, 60000) != PAGE_JOB_COPIED)
      state.SkipWithError("drawing job failed");
}

void BM_TypoLook(benchmark::State& state) {
  // The mode is one of the registered arguments 1, 3 and 4, and stays set in the shared job
  // afterwards; the other parts are registered before this one.
  g_parts->job.mode = (int)state.range(0);
  for (int a = 0; a < 8; ++a) g_parts->job.emboss_weights[a] = typo_emboss_weight(a, 0.5, 1);
  RgbaImage scratch(kW, kH);
  for (auto _ : state) {
    // The look changes the page in place, so each iteration starts again from the grey picture.
    // This copy is part of the measured time.
    g_parts->page->copy_from(*g_parts->grey);
    typo_apply_look(g_parts->job, *g_parts->input, g_parts->page.get(), &scratch);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// 20,000 overlapping triangles in a 612 x 792 box (about 1 MB).
std::string large_eps() {
  std::string s = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 612 792\n%%EndComments\n";
  unsigned seed = 12345;
  // A linear congruential generator: unsigned overflow wraps modulo 2^32, and the shift drops the
  // low bits, which repeat soonest. Results run from 0 to range - 1. From seed 12345 the first
  // step gives 3554416254, shifted to 13884438, so a first draw with range 100 is 38.
  auto next = [&](int range) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 8) % (unsigned)range);
  };
  // The longest line possible, with 0.99 colours and three-digit coordinates, is 87 characters.
  char line[160];
  for (int i = 0; i < 20000; ++i) {
    snprintf(line, sizeof line, "%.2f %.2f %.2f setrgbcolor %d %d moveto %d %d lineto %d %d lineto closepath fill\n",
             next(100) / 100.0, next(100) / 100.0, next(100) / 100.0, next(612), next(792), next(612), next(792),
             next(612), next(792));
    s += line;
  }
  return s + "%%EOF\n";
}

void BM_JawsFrame(benchmark::State& state) {
  const bool show_original = state.range(0) != 0;
  const std::string path = g_home->root() + "/large.eps";
  // Built once and shared by both arguments; only the file is written again for each run.
  static const std::string eps = large_eps();
  write_file(path, eps);
  EffectHarness h(zephrons_descriptor_Jaws(), kW, kH);
  // Taken by position and cast unchecked, so the third control of Jaws must stay its file name
  // field. The notification below tells the effect that the text changed.
  CWidget* file = h.node()->control(2);
  static_cast<CText*>(file)->set_text(path.c_str(), path.size());
  h.node()->notify_control_changed(file, 1, 0);
  h.set_bool("Show Origina", show_original);
  h.set_number("Spin", 10);
  h.set_number("ROI X", 0.8);
  // This first render stays out of the timing, so with the original shown the loop measures frames
  // drawn from the cached page.
  if (h.render() != 1) state.SkipWithError("frame refused");  // the cache is made
  for (auto _ : state) {
    if (h.render() != 1) state.SkipWithError("frame refused");
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  PsRasterServiceHome home;
  g_home = &home;
  if (!home.start()) {
    fprintf(stderr, "PsRasterService did not start:\n%s\n", home.log().c_str());
    return 1;
  }
  // Built only after the service has started, since its paths come from the home; declared after
  // home, it is also destroyed before it.
  TypoParts parts;
  g_parts = &parts;
  timed_runs(benchmark::RegisterBenchmark("typo_frame_hd_defaults", BM_TypoFrame), 3);
  timed_runs(benchmark::RegisterBenchmark("typo_part_write_layout_hd", BM_TypoWriteLayout), 3);
  timed_runs(benchmark::RegisterBenchmark("typo_part_layout_job_hd", BM_TypoLayoutJob), 3);
  timed_runs(benchmark::RegisterBenchmark("typo_part_write_drawing_hd", BM_TypoWriteDrawing), 3);
  timed_runs(benchmark::RegisterBenchmark("typo_part_drawing_job_hd", BM_TypoDrawingJob), 3);
  timed_runs(benchmark::RegisterBenchmark("typo_part_look_hd", BM_TypoLook)->Arg(1)->Arg(3)->Arg(4), 3);
  timed_runs(benchmark::RegisterBenchmark("jaws_frame_hd_large_eps_show_original", BM_JawsFrame)->Arg(1)->Arg(0), 3);
  const int status = run_benchmarks(argc, argv);
  // Done before the service home is stopped; the result is ignored, as a filtered run may have
  // left no origins file.
  unlink(parts.job.origins_path.c_str());
  home.stop();
  return status;
}

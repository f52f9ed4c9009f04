/*
 * Grades the frame into the output and lets the mould stage work on it there, with a second image
 * as its layer. The stage and its generator are members and live on between frames, while the seed
 * is the frame's own, handed over by the grading call. Two handles edit the centre and the spread
 * on screen.
 */
#include "Mould.h"

#include "effects/film/film_handles.h"

void Mould::prepare_frame() { grade.update_enables(0); }

void Mould::process_frame() {
  // The passes work pixel by pixel in place: the graded frame is made in
  // the output.
  FilmFrame fr = start_film_frame(output, input[0], time, grade, &film_type);
  RgbaImage* out = fr.out;
  const int W = out->width, H = out->height;
  MouldSettings s;
  // A saved node may hold any count: each blob costs a pass over the frame.
  s.blobs = saturate_int(clamp_to_range(mouldiness, mouldiness.value));
  s.spread = (float)spread.value;
  s.density = (float)(density.value * 0.01);
  // The control is a fraction of the frame and the stage wants pixels: 0.4 of a 1000 pixel width
  // is 400. The control's range runs from -0.5 to 1.5, so the centre may lie outside the picture.
  s.centre_x = W * centre.x;
  s.centre_y = H * centre.y;
  s.aspect = (float)out->pixel_aspect;
  s.aspect2 = (float)out->aspect_y;
  s.film_type = fr.grade.film_type;
  s.keep_alpha = alpha_flag;
  const int mode = mouldy.value;
  // Without blobs, density or spread there is nothing to draw, so the layer is not even asked for.
  if (s.blobs > 0 && s.density > 0 && s.spread > 0 && (mode >= 1 && mode <= 3)) {
    if (RgbaImage* B = work_image(layer, W, H))
      stage.run_frame(out, B, s, mode, rng, &fr.seed);
    else
      refuse_frame(input[0], "Mould: not enough memory for the mould layer; the frame is shown graded, without mould.");
  }
  finish_film_frame(fr, alpha_flag);
}

void Mould::draw() {
  if (centre_handle.shown) draw_crosshair_at(this, &centre_handle, centre);
  if (spread_circle.shown) draw_round_circle(this, &spread_circle, (float)centre.x, (float)centre.y, spread.value);
}

void Mould::mouse(int action, float x, float y) {
  centre_handle.mouse(action, x, y);
  spread_circle.mouse(action, x, y);
}

namespace {

std::vector<ControlSpec> mould_controls() {
  using I = MouldInfo;
  return film_effect_table<&I::grade>(
      {
          option<&I::mouldy>("Mouldy: %s", "Print,Negative,Print & Neg", 2, 0, 0).forward_never(),
          position<&I::centre>("Mould_X", "Mould_Y", 0.4, 0.4, -0.5, 1.5, 0.001, 0, 1),
          numeric<&I::mouldiness>("Mouldiness", 4, 0, 20, 1, 0, 3),
          numeric<&I::spread>("Mould Spread", 0.5, 0, 2, 0.01, 0, 4),
          numeric<&I::density>("Mould Densit", 60, 0, 200, 0.01, 0, 5),
      },
      "Mould");
}

void mould_bind(NodeQ7*, PluginQ7* effect) {
  Mould* e = static_cast<Mould*>(effect);
  // Both handles get the same handle_grabbed, so they share one grab state.
  e->centre_handle.bind(e, &e->handle_grabbed, &e->centre);
  e->spread_circle.bind(e, &e->handle_grabbed, &e->spread, &e->spread);
  // Takes the blue out of the ring; the crosshair keeps its own colour.
  e->spread_circle.colour[2] = 0;
}

}  // namespace

ZEPHRONS_EFFECT(Mould, MouldInfo, "1D2E0756-F72C-47fc-BD36-EFE35E839B7F", 1, mould_controls, mould_bind)

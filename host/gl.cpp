/*
 * Shares one installed GL table and switches line smoothing through it.
 */
#include "gl.h"

void host_record_antialiasing(int on);

namespace {
const HostGL* g_table = nullptr;
constexpr unsigned kLineSmooth = 0x0B20;
}  // namespace

const HostGL* host_gl() { return g_table; }
// Keeps only the pointer, so the table must outlive its use.
void host_set_gl(const HostGL* table) { g_table = table; }

void gl_antialiasing(int on) {
  host_record_antialiasing(on);
  // Without a table, the request is only recorded.
  if (!g_table) return;
  if (on)
    g_table->Enable(kLineSmooth);
  else
    g_table->Disable(kLineSmooth);
}

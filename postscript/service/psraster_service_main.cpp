// PsRasterService: renders the PostScript jobs of the input folder into
// result TIFFs (see server.h).
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "framework/log.h"
#include "postscript/service/server.h"

int main(int argc, char** argv) {
  setlocale(LC_NUMERIC, "C");
  set_log_service_mode(true);
  psraster::ServerState& s = psraster::server();
  // Before any thread starts: the stop signals come through a descriptor.
  if (!psraster::take_stop_signals()) return 1;
  psraster::keep_capabilities_to_itself();
  if (!psraster::keep_others_from_tracing()) {
    fprintf(stderr, "PsRasterService cannot keep other processes from tracing it: %s\n", strerror(errno));
    return 1;
  }
  psraster::init_globals();
  if (!psraster::parse_command_line(argc, argv, true)) {
    psraster::stop_server(s.exit_status);
    return s.exit_status;
  }
  psraster::run_server(argc, argv);
  return s.exit_status;
}

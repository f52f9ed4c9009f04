#!/usr/bin/env bash
# Installs PsRasterService as the systemd service PsRasterServer, or
# removes it again. Run as root, after building (setup.sh).
#
#   install-psraster.sh [--build DIR] [--prefix DIR] [--home DIR]
#   install-psraster.sh --remove [--prefix DIR]
#
#   --build   the build folder (default: build/ of this source tree)
#   --prefix  where the program goes (default /opt/Tarnwick/PsRasterService):
#             bin/PsRasterService, lib/libpsengine.so, lib/ps-engine-worker
#   --home    the home directory the service and the effects share
#             (Q7_HOME_DIR; default /opt/Tarnwick)
#
# What it sets up (the service runs as the system user psraster):
#   group and user psraster; users who render Typo or Jaws join the group
#   <home>, Settings, Settings/Variables   root, 0755 (both sides read them)
#   Settings/Variables/PS_RASTER_SERVICE_KEY
#                       a random job key, root:psraster 0640, made once
#   Logs                the service's log folder, psraster, 0700
#   PsRasterServiceInput   psraster:psraster 3770 (clients drop jobs; the
#                       sticky bit keeps them from removing each other's)
#   PsRasterServiceOutput  psraster:psraster 2770 (clients remove results)
#   PsRasterServiceTemp    psraster:psraster 2770 (the files a job writes
#                       are copied here after it: Typo's character origins)
#   Jaws/{lib,font,font.add,resource,default}  root, 0755 (JAWSROOT; lib
#                       holds the Fontmap of the effects' font names,
#                       postscript/engine/Fontmap, root 0644)
#   Jaws/temp           psraster, 0700 (each job's private folder: its
#                       temporary files and the files it writes)
# The unit gives the service CAP_LEASE, whose read leases tell it whether a
# client still has a job open for writing; the programs it starts get none.
# It bounds the service's tasks, its workers' threads included (TasksMax=32;
# without systemd, the user's process limit in the command below does).
# Removing takes the service, its unit and the program away and leaves the
# home directory (settings, key, folders) as it is.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../../build"
prefix=/opt/Tarnwick/PsRasterService
home=/opt/Tarnwick
remove=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --prefix) prefix="$2"; shift 2 ;;
    --home) home="$2"; shift 2 ;;
    --remove) remove=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--prefix DIR] [--home DIR] | --remove [--prefix DIR]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root" >&2; exit 1; }
unit=/etc/systemd/system/PsRasterServer.service
have_systemd=0
[ -d /run/systemd/system ] && have_systemd=1

if [ "$remove" -eq 1 ]; then
  if [ "$have_systemd" -eq 1 ]; then
    systemctl disable --now PsRasterServer.service 2>/dev/null || true
  fi
  rm -f "$unit"
  [ "$have_systemd" -eq 1 ] && systemctl daemon-reload
  rm -f "$prefix/bin/PsRasterService" "$prefix/lib/libpsengine.so" "$prefix/lib/ps-engine-worker"
  rmdir "$prefix/bin" "$prefix/lib" "$prefix" 2>/dev/null || true
  echo "Removed PsRasterServer; the home directory $home is left as it is."
  exit 0
fi

for f in bin/PsRasterService lib/libpsengine.so lib/ps-engine-worker bin/psjob; do
  [ -x "$build/$f" ] || { echo "$0: $build/$f is missing: build first (setup.sh)" >&2; exit 1; }
done
case "$home$prefix" in
  *[!A-Za-z0-9/._-]*) echo "$0: keep the folders to letters, digits and / . _ -" >&2; exit 1 ;;
esac

getent group psraster >/dev/null || groupadd --system psraster
getent passwd psraster >/dev/null ||
  useradd --system --gid psraster --home-dir "$home" --no-create-home --shell /usr/sbin/nologin psraster

install -d -o root -g root -m 0755 "$prefix" "$prefix/bin" "$prefix/lib"
install -o root -g root -m 0755 "$build/bin/PsRasterService" "$prefix/bin/PsRasterService"
install -o root -g root -m 0755 "$build/lib/libpsengine.so" "$prefix/lib/libpsengine.so"
install -o root -g root -m 0755 "$build/lib/ps-engine-worker" "$prefix/lib/ps-engine-worker"

# Folders: a folder already there is given its owner and mode (never through
# a link).
folder() {  # owner group mode path
  if [ -L "$4" ]; then echo "$0: $4 is a link: refused" >&2; exit 1; fi
  install -d -o "$1" -g "$2" -m "$3" "$4"
  chown -h "$1:$2" "$4"
  chmod "$3" "$4"
}
folder root root 0755 "$home"
folder root root 0755 "$home/Settings"
folder root root 0755 "$home/Settings/Variables"
folder psraster psraster 0700 "$home/Logs"
folder psraster psraster 3770 "$home/PsRasterServiceInput"
folder psraster psraster 2770 "$home/PsRasterServiceOutput"
folder psraster psraster 2770 "$home/PsRasterServiceTemp"
folder root root 0755 "$home/Jaws"
for sub in lib font font.add resource default; do folder root root 0755 "$home/Jaws/$sub"; done
folder psraster psraster 0700 "$home/Jaws/temp"
# The engine's Fontmap: every font name of Typo's list resolves to a URW face.
if [ -L "$home/Jaws/lib/Fontmap" ]; then echo "$0: $home/Jaws/lib/Fontmap is a link: refused" >&2; exit 1; fi
install -o root -g root -m 0644 "$here/../engine/Fontmap" "$home/Jaws/lib/Fontmap"

key="$home/Settings/Variables/PS_RASTER_SERVICE_KEY"
if [ ! -e "$key" ]; then
  "$build/bin/psjob" newkey "$key"
  echo "Made a random job key in $key."
fi
chown -h root:psraster "$key"
chmod 0640 "$key"

# The stop waits for the job in hand: longer than a job may run.
limit=45
limit_file="$home/Settings/Variables/PS_RASTER_SERVICE_TIME_LIMIT"
if [ -f "$limit_file" ]; then
  value="$(tail -c +5 "$limit_file")"
  case "$value" in ''|*[!0-9]*) ;; *) limit="$value" ;; esac
fi
sed -e "s|@PREFIX@|$prefix|g" -e "s|@HOME@|$home|g" -e "s|@STOP_SECONDS@|$((limit + 30))|g" \
  "$here/PsRasterServer.service.in" > "$unit"
chmod 0644 "$unit"
if [ "$have_systemd" -eq 1 ]; then
  systemctl daemon-reload
  systemctl enable --now PsRasterServer.service
  echo "PsRasterServer is running (systemctl status PsRasterServer)."
else
  echo "Installed $unit; systemd is not running here: start it with"
  echo "  prlimit --nproc=32 runuser -u psraster -- env Q7_HOME_DIR=$home $prefix/bin/PsRasterService -noservice"
fi
echo "Users who render Typo or Jaws need the group: usermod -aG psraster USER"

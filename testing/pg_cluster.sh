#!/usr/bin/env bash
# A PostgreSQL server of the test suite's own (and the store benchmark's): a
# cluster in a folder of its own, listening on a Unix socket in that folder only
# (no TCP), trust on that socket.
#
#   pg_cluster.sh start DIR    create the cluster afresh and start it
#   pg_cluster.sh pause DIR    stop the server, keeping the cluster (a store outage)
#   pg_cluster.sh resume DIR   start it again
#   pg_cluster.sh stop DIR     stop it and remove the folder
#
# The server refuses to run as root: under root (CI) it runs as the postgres
# user, which then owns the folder. The superuser of the cluster is px3700.
set -euo pipefail

action=${1:?action}
dir=${2:?folder}
data=$dir/data
socket=$dir/socket

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ]; then
  echo "pg_cluster: no PostgreSQL server under /usr/lib/postgresql (scripts/setup installs it)" >&2
  exit 1
fi

as=()
if [ "$(id -u)" -eq 0 ]; then
  as=(runuser -u postgres --)
fi

pg_ctl() { "${as[@]}" "$bindir/pg_ctl" -D "$data" "$@"; }

start_server() {
  pg_ctl -w -t 60 -l "$dir/server.log" \
    -o "-c listen_addresses='' -c unix_socket_directories='$socket' -c fsync=on" start >/dev/null
}

case "$action" in
start)
  if [ -f "$data/postmaster.pid" ]; then
    pg_ctl -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  mkdir -p "$data" "$socket"
  chmod 700 "$dir" "$data"
  chmod 755 "$socket"
  if [ ${#as[@]} -gt 0 ]; then
    chown -R postgres: "$dir"
    chmod 711 "$dir"
  fi
  "${as[@]}" "$bindir/initdb" -D "$data" -U px3700 --auth=trust -E UTF8 --no-locale \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  start_server
  ;;
pause)
  pg_ctl -m fast stop >/dev/null
  ;;
resume)
  start_server
  ;;
stop)
  if [ -f "$data/postmaster.pid" ]; then
    pg_ctl -m fast stop >/dev/null || pg_ctl -m immediate stop >/dev/null || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "pg_cluster: unknown action $action" >&2
  exit 2
  ;;
esac

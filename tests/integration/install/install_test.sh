#!/usr/bin/env bash
# The installed tree and the Debian package, as an operator gets them:
#   install_test.sh BUILD_DIR install   cmake --install to a prefix, the tree moved elsewhere, then the
#                                       moved host checks and runs a pass against a world served by the
#                                       moved tradesim
#   install_test.sh BUILD_DIR package   cpack -G DEB: what the package holds and its systemd unit
set -euo pipefail
build=$1
what=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/gtq_install.XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

install_case() {
  cmake --install "$build" --prefix "$work/first" >/dev/null
  mv "$work/first" "$work/moved"
  local p="$work/moved"
  for f in bin/gtquery-host bin/gtquery-host-notrace bin/tradesim lib/gtquery/libgtquery.so lib/gtquery/libkxwin.so \
           lib/gtquery/libkxatmi.so lib/gtquery/libq7pubfunc.so lib/gtquery/libmktvault.so \
           share/doc/gtquery/README.md share/doc/gtquery/docs/world.md lib/systemd/system/gtquery@.service; do
    [ -e "$p/$f" ] || fail "$f is not installed"
  done
  # Nothing may point back into the build tree.
  if readelf -d "$p"/bin/* "$p"/lib/gtquery/*.so | grep -E 'R(UN)?PATH' | grep -v 'ORIGIN' | grep -q .; then
    readelf -d "$p"/bin/* "$p"/lib/gtquery/*.so | grep -E 'R(UN)?PATH' >&2
    fail "a RUNPATH that is not relative to the program"
  fi
  "$p/bin/gtquery-host" --version | grep -q '^gtquery-host ' || fail "gtquery-host --version"
  "$p/bin/tradesim" --version | grep -q '^tradesim ' || fail "tradesim --version"

  local w="$work/world"
  "$p/bin/tradesim" init "$w" --interval 0 >/dev/null
  "$p/bin/tradesim" serve "$w" >"$work/serve.out" 2>&1 &
  server=$!
  for _ in $(seq 1 300); do
    [ -s "$w/wsnaddr" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$w/wsnaddr" ] || fail "tradesim serve did not start: $(cat "$work/serve.out")"
  export WSNADDR=$(head -n 1 "$w/wsnaddr")
  export tuxedo_pass=$(sed -n 's/^AppPassword=//p' "$w/world.ini" | head -n 1)
  # The world's client from the moved tree.
  export GTQUERY_ATMI_LIBRARY="$p/lib/gtquery/libkxatmi.so"
  local cs="DRIVER=SQLite3;Database=$w/trade.db;Timeout=5000"
  "$p/bin/gtquery-host" --home "$w" --connection-string "$cs" --check >"$work/check.out" 2>&1 ||
    fail "--check of the moved install: $(cat "$work/check.out")"
  timeout 120 "$p/bin/gtquery-host" --home "$w" --connection-string "$cs" --stop-after-passes 1 \
    </dev/null >"$work/host.out" 2>&1 || fail "a pass of the moved install: $(tail -n 20 "$work/host.out")"
  "$p/bin/gtquery-host" --status "$w" >"$work/status.out" || fail "--status after the pass: $(cat "$work/status.out")"
  grep -q "last pass: 1 good" "$work/status.out" || fail "the pass was not good: $(cat "$work/status.out")"
}

package_case() {
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
  local deb
  deb=$(ls "$work"/package/gtquery_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "cpack made no .deb"
  dpkg-deb -c "$deb" >"$work/contents"
  for f in ./usr/bin/gtquery-host ./usr/bin/tradesim ./usr/lib/gtquery/libgtquery.so ./usr/lib/gtquery/libkxwin.so \
           ./usr/lib/systemd/system/gtquery@.service ./usr/share/doc/gtquery/README.md; do
    grep -q " $f\$" "$work/contents" || fail "the package lacks $f"
  done
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/gtquery@.service >"$work/unit"
  for line in 'Type=notify' 'EnvironmentFile=/etc/gtquery/task-%i.env' 'Restart=on-failure' 'TimeoutStopSec=90' \
              'ExecStart=/usr/bin/gtquery-host --home ${GTQUERY_HOME} --task-no %i --connection-string-file ${GTQUERY_CONNECTION_STRING_FILE}'; do
    grep -qxF "$line" "$work/unit" || fail "the unit lacks: $line"
  done
  # The staging folder of cpack never reaches the unit.
  if grep -q "_CPack_Packages\|$work" "$work/unit"; then fail "the unit names the staging folder"; fi
  dpkg-deb -e "$deb" "$work/control"
  grep -q "adduser" "$work/control/postinst" || fail "postinst makes no system user"
  if command -v systemd-analyze >/dev/null; then
    # The unit as systemd reads it (the host path of the package does not exist here: that line alone may differ).
    mkdir -p "$work/units"
    sed "s|/usr/bin/gtquery-host|$build/bin/gtquery-host|;s|^User=.*|User=root|;s|^Group=.*|Group=root|" \
      "$work/unit" >"$work/units/gtquery@.service"
    ln -s gtquery@.service "$work/units/gtquery@1.service"
    systemd-analyze verify --man=no "$work/units/gtquery@1.service" >"$work/verify.out" 2>&1 ||
      fail "systemd-analyze verify: $(cat "$work/verify.out")"
  fi
}

case "$what" in
  install) install_case ;;
  package) package_case ;;
  *) fail "usage: install_test.sh BUILD_DIR install|package" ;;
esac
echo "ok: $what"

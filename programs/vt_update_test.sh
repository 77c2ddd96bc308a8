#!/bin/sh
# vt_update against a loopback HTTPS server: a check, a calibration download,
# a suite download that is checked but not started, and one that is started.
set -eu
prog="$1"
python="$2"
src="$3"
root="$(mktemp -d)"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export VANTOREL_ROOT="$root/vt"
mkdir -p "$VANTOREL_ROOT/reffiles" "$root/srv" "$root/keys"
installed="$(sed -n 's/^version *= *"\(.*\)"/\1/p' "$(dirname "$prog")/resources/version.toml")"
sed 's/^version,.*/version,2.5.0/' "$src/resources/reffiles/MoldCal_2_5.csv" \
    > "$VANTOREL_ROOT/reffiles/MoldCal_2_5.csv"
sed 's/^version,.*/version,2.6.0/' "$src/resources/reffiles/MoldCal_2_5.csv" > "$root/srv/cal.csv"

# Throwaway certificate and publisher key.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$root/keys/server.key" -out "$root/keys/server.pem" 2>/dev/null
openssl genpkey -algorithm ed25519 -out "$root/keys/pub.key"
openssl pkey -in "$root/keys/pub.key" -pubout -out "$root/keys/pub.pem"

# The suite archive: an installer that leaves a marker, and its signature.
stem="vt_suite_9.9.9"
mkdir -p "$root/build"
printf '#!/bin/sh\necho started > "%s"\n' "$root/installer_ran" > "$root/build/$stem"
openssl pkeyutl -sign -rawin -inkey "$root/keys/pub.key" -in "$root/build/$stem" \
    -out "$root/build/$stem.sig"
(cd "$root/build" && "$python" -c "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); [z.write(f) for f in sys.argv[2:]]" "$root/srv/$stem.zip" "$stem" "$stem.sig")

"$python" "$src/tests/support/update_server.py" --root "$root/srv" \
    --cert "$root/keys/server.pem" --key "$root/keys/server.key" > "$root/port" &
server_pid=$!
for _ in $(seq 100); do grep -q PORT "$root/port" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/^PORT //p' "$root/port")"
[ -n "$port" ] || fail "server did not start"
base="https://127.0.0.1:$port"

major="${installed%%.*}"
cat > "$root/srv/page.html" <<PAGE
<html><body>
<p>Release <span id="prod-version">$major.99.0</span></p>
<p id="prod-file"><a href="$base/files/$stem.zip">Suite</a></p>
<p>Calibration <span id="cal-version">2.6.0</span></p>
<p id="cal-file"><a href="$base/files/cal.csv">Table</a></p>
</body></html>
PAGE
cat > "$VANTOREL_ROOT/reffiles/site_settings.toml" <<TOML
update_page_url = "$base/files/page.html"
update_ca_file = "$root/keys/server.pem"
update_publisher_key_file = "$root/keys/pub.pem"
TOML

out="$("$prog" --check)" || fail "check failed: $out"
printf '%s\n' "$out" | grep -q "New MoldCal version 2.6.0 is available!" || fail "check: $out"
printf '%s\n' "$out" | grep -q "New version $major.99.0 is available!" || fail "check: $out"

out="$("$prog" --get-cal)" || fail "get-cal failed: $out"
grep -q '^version,2.6.0' "$VANTOREL_ROOT/reffiles/MoldCal_2_5.csv" || fail "table not replaced: $out"
printf '%s\n' "$out" | grep -q "MoldCal version 2.6.0 is up to date." || fail "re-check: $out"

out="$("$prog" --get-suite --no-start)" || fail "get-suite --no-start failed: $out"
printf '%s\n' "$out" | grep -q "Installer verified, not started" || fail "no-start: $out"
[ -x "$VANTOREL_ROOT/installer/$stem" ] || fail "installer not extracted"
[ ! -e "$root/installer_ran" ] || fail "installer ran with --no-start"

out="$("$prog" --get-suite)" || fail "get-suite failed: $out"
for _ in $(seq 100); do [ -s "$root/installer_ran" ] && break; sleep 0.1; done
[ -s "$root/installer_ran" ] || fail "installer did not run: $out"

# A tampered installer is refused.
printf 'tampered\n' >> "$root/build/$stem"
(cd "$root/build" && "$python" -c "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); [z.write(f) for f in sys.argv[2:]]" "$root/srv/$stem.zip" "$stem" "$stem.sig")
rm -f "$root/installer_ran"
if out="$("$prog" --get-suite)"; then fail "tampered installer accepted: $out"; fi
printf '%s\n' "$out" | grep -q "Installer could not be verified; nothing was installed." || fail "tampered: $out"
[ ! -e "$VANTOREL_ROOT/installer/$stem" ] || fail "tampered installer left in place"
echo ok

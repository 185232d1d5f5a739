#!/usr/bin/env bash
# The shipped rsyslog example end to end: two rsyslogd of this machine's
# rsyslog package, started here with configurations, work directories and PID
# files of their own, on the loopback of a network namespace of their own.
# The shipper runs the example (only the collector's address and its
# certificates' directory changed; certificates of a CA made at run time with
# the shipped fleet-ca.sh) against the log file that the real service writes
# in a private mount namespace; the collector takes RELP in TLS from the
# shipper's certificate alone and writes every message that arrives to a
# file. Restarts of the service fill the log file with multi-line records
# (every start records each output again); then a start on the real clock
# makes a record right after another and so rotates the file, and the backup
# pass compresses and deletes the renamed file at once; more records follow in
# the new file, the last after a pause that libfaketime shortens. Every record
# must reach the collector exactly once, whole and in order, without its
# colours, with the tag "tallowfen" and the severity of its level.
#
# Usage: rsyslog_test.sh <tallowfen binary>
# Exits 77 (skipped) when not root or when no mount namespace can be made.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
example=$here/../../packaging/examples/rsyslog-forward.conf
fleet_ca=$here/../../packaging/examples/fleet-ca.sh
. "$here/lib.sh"
e2e_enter "$@"
rsyslogd=$(command -v rsyslogd || true)
[ -n "$rsyslogd" ] || fail "rsyslogd is not installed (Debian package rsyslog)"
# A network namespace of its own: the port is the test's alone.
if [ -z "${TALLOWFEN_RSYSLOG_NETNS:-}" ]; then
  unshare -n true 2>/dev/null || { echo "skipped: cannot make a network namespace here (unshare -n)"; exit 77; }
  rm -rf "$work"
  TALLOWFEN_RSYSLOG_NETNS=1 exec unshare -n "$0" "$@"
fi
ip link set lo up
mount_varlog

limit=5242880

# --- the two rsyslog instances. Neither loads imuxsock or imklog, so the
# system's own logging (/dev/log, the kernel's messages, a system rsyslogd if
# one runs) is left alone; nothing of theirs lives outside $work.
collector=$work/collector
shipper=$work/shipper
mkdir -p "$collector" "$shipper"
# The fleet's CA, the collector's certificate and the shipper's.
ca=$work/ca
sh "$fleet_ca" init "$ca"
sh "$fleet_ca" collector "$ca" collector.fleet.test
sh "$fleet_ca" device "$ca" shipper 20514
port=20514
cat > "$collector/rsyslog.conf" <<EOF
global(workDirectory="$collector" maxMessageSize="64k")
module(load="imrelp" tls.tlslib="openssl")
input(type="imrelp" address="127.0.0.1" port="$port" ruleset="collect"
      tls="on" tls.authMode="name" tls.permittedPeer="shipper" tls.caCert="$ca/ca.pem"
      tls.myCert="$ca/collector/collector.pem" tls.myPrivKey="$ca/collector/collector.key")
template(name="arrival" type="string" string="%pri%|%app-name%|%msg%\n")
ruleset(name="collect") { action(type="omfile" file="$collector/received" template="arrival") }
EOF

# run_rsyslogd <dir>: runs an instance in the foreground on <dir>/rsyslog.conf;
# sets $pid.
run_rsyslogd() {
  "$rsyslogd" -n -f "$1/rsyslog.conf" -i "$1/rsyslogd.pid" > "$1/out" 2>&1 &
  pid=$!
  pids+=("$pid")
}
# quit <pid> <name>: SIGTERM, a bounded wait for the end, then SIGKILL.
quit() {
  kill -TERM "$1" 2>/dev/null || true
  for ((i = 0; i < 200; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$1" 2>/dev/null && { echo "note: $2 ignored SIGTERM"; kill -KILL "$1"; }
  { wait "$1"; } 2>/dev/null || true
}

run_rsyslogd "$collector"
collector_pid=$pid
echo "collector on 127.0.0.1:$port"

# The shipper's configuration is the example with the collector's address
# and the directory of its certificates.
mkdir -p "$shipper/tls"
cp "$ca/devices/shipper/ca.pem" "$ca/devices/shipper/device.pem" "$ca/devices/shipper/device.key" "$shipper/tls/"
sed "s/target=\"collector\.example\.net\" port=\"20514\"/target=\"127.0.0.1\" port=\"$port\"/;
     s/tls.permittedPeer=\"collector\.example\.net\"/tls.permittedPeer=\"collector.fleet.test\"/;
     s|/etc/rsyslog.d/tls/|$shipper/tls/|" "$example" > "$shipper/forward.conf"
grep -q "target=\"127.0.0.1\" port=\"$port\"" "$shipper/forward.conf" ||
  fail "the example names no collector to replace"
grep -q "tls.myCert=\"$shipper/tls/device.pem\"" "$shipper/forward.conf" ||
  fail "the example names no certificates to replace"
cat > "$shipper/rsyslog.conf" <<EOF
global(workDirectory="$shipper")
include(file="$shipper/forward.conf")
EOF
"$rsyslogd" -N1 -f "$shipper/rsyslog.conf" > "$shipper/check" 2>&1 ||
  { cat "$shipper/check"; fail "the example does not pass rsyslogd -N1"; }
# The shipper starts before the service has made its directory, as at boot.
run_rsyslogd "$shipper"
shipper_pid=$pid

# output <length> <tag>: <length> bytes of distinct lines (at least 100),
# the last ending in a line feed; each becomes a record of <length> + 37 bytes.
output() {
  awk -v n="$1" -v tag="$2" 'BEGIN {
    for (line = 0; n > 100; line++) {
      s = sprintf("|__ Port %03d: Dev %d, If 0, Class=Hub, %s, line %05d", line % 8, line, tag, line)
      print s
      n -= length(s) + 1
    }
    s = sprintf("%s, the end", tag)
    while (length(s) < n - 1) s = s "."
    print substr(s, 1, n - 1)
  }'
}

echo "--- fill: 43 starts of the service, each with two records of 60 kB"
# Every start records each output again, so restarts fill the file quickly.
# The clock runs at its own pace: a probe's time bound stays two minutes.
a=$work/a
fakes "$a"
clock=("FAKETIME=+0")
starts=43
for ((n = 1; n <= starts; n++)); do
  output 60000 "usb call $n" > "$a/seq/lsusb.$n"
  output 60000 "kernel call $n" > "$a/seq/dmesg.$n"
  start "$a" "$a/out" "$a/err"
  wait_for "the records of start $n" has_records $((3 * n))
  stop "$pid"
done
size=$(stat -c %s "$log")
startup_len=$(head -n1 "$log" | wc -c)
check "the fill left the file $size bytes long, no rotation yet" \
  [ "$size" -eq $((starts * (startup_len + 2 * 60037))) -a -z "$(backups)" ]

echo "--- rotation: on the real clock, a record right after another passes the limit"
# Start-up record and USB record still fit; the kernel record, made a few
# milliseconds after the USB record, rotates the file.
output 50000 "usb after the fill" > "$a/seq/lsusb.$((starts + 1))"
output 30000 "kernel after the fill" > "$a/seq/dmesg.$((starts + 1))"
check "the USB record fits, the kernel record does not" \
  [ $((size + startup_len + 50037)) -le $limit -a $((size + startup_len + 50037 + 30037)) -gt $limit ]
start "$a" "$a/out" "$a/err"
compressed() { [ "$(backups | grep -c '\.gz$')" -eq 1 ] && [ -z "$(backups | grep -v '\.gz$')" ]; }
wait_for "the rotation's backup, compressed, the renamed file deleted" compressed
wait_for "the kernel record in the new file" has_records 1
stop "$pid"

echo "--- the new file: start-up, a failing lsusb, kernel warnings, a later change"
printf 'exit 1\n' > "$a/seq/lsusb.$((starts + 2)).sh"
output 300 "usb back" > "$a/seq/lsusb.$((starts + 3))"
output 500 "kernel later" > "$a/seq/dmesg.$((starts + 2))"
output 500 "kernel later" > "$a/seq/dmesg.$((starts + 3))"
clock=("FAKETIME=+0 x$speed")
start "$a" "$a/out" "$a/err"
wait_for "the records of the new run" has_records 5
stop "$pid"

# What the collector must have: every record of the backup and the log file,
# in order, as the example forwards it: "<pri>|tallowfen|<level><rest>",
# the colours gone, each line break stored as #012 by the collector.
{ zcat "$logdir"/log-*.log.gz; cat "$log"; } | awk '
  function flush() { if (have) print pri[level] "|tallowfen|" record }
  BEGIN { pri["ERRO"] = 27; pri["INFO"] = 30 }
  /^\033\[[0-9]+m[A-Z][A-Z][A-Z][A-Z]\033\[0m/ {
    flush()
    match($0, /^\033\[[0-9]+m/)
    level = substr($0, RLENGTH + 1, 4)
    record = level substr($0, RLENGTH + 9)
    have = 1
    next
  }
  { record = record "#012" $0 }
  END { flush() }' > "$work/expected"
expected=$(wc -l < "$work/expected")
# Waits until every record is there, or nothing more has come for 15 s.
received_count() { if [ -f "$collector/received" ]; then wc -l < "$collector/received"; else echo 0; fi; }
last=-1 quiet=0
while [ "$(received_count)" -lt "$expected" ] && [ "$quiet" -lt 300 ]; do
  now=$(received_count)
  if [ "$now" -eq "$last" ]; then quiet=$((quiet + 1)); else quiet=0 last=$now; fi
  sleep 0.05
done
# Anything sent twice would follow at once; give it a moment to show.
sleep 2
quit "$shipper_pid" shipper
quit "$collector_pid" collector

check "$expected records in the log file and its backup" [ "$expected" -eq $((3 * starts + 3 + 4)) ]
if ! cmp -s "$work/expected" "$collector/received"; then
  echo "expected vs received, first differences (cut at 160 bytes):"
  diff "$work/expected" "$collector/received" | cut -c1-160 | head -n 20 || true
  echo "shipper:"; cat "$shipper/out"
  fail "the collector did not get every record exactly once, whole, in order"
fi
echo "ok: every record arrived exactly once, whole and in order"
check "the colours were stripped" [ -z "$(grep -F '#033' "$collector/received")" ]
check "an error record travels at severity err" grep -q '^27|tallowfen|ERRO\[.*\] getLsUsb error' "$collector/received"
check "the shipper reported no error" [ -z "$(grep -i 'error' "$shipper/out" || true)" ]
echo "PASS"

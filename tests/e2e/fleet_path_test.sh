#!/usr/bin/env bash
# The path from a device to the collector under faults, end to end: real
# rsyslogd pairs running the shipped recipes (rsyslog-forward.conf on the
# device, rsyslog-collector.conf and the device's listener from fleet-ca.sh
# on the collector; only paths, ports and names changed), certificates made
# at run time with the shipped fleet-ca.sh. Each case runs in a network
# namespace of its own (loopback only), all cases side by side; in each, a
# device's log grows by records in the service's format (starts, USB trees
# that change, kernel lists that grow, a few of over 100 kB; every record
# unique) at 50 a second while the fault strikes:
#   collector-kill   the collector's rsyslogd killed (SIGKILL) 5 times
#   collector-stop   the collector stopped for 30 s and started again, the
#                    device's log rotated meanwhile
#   silent-reset     the path drops every packet for 20 s, then resets
#   silent-resume    the path drops every packet for 20 s, then carries on
#   device-kill      the device's rsyslogd killed (SIGKILL) 3 times
#   disk-full        the collector's disk full for 15 s
#   intruders        a plain TCP sender, a plain RELP sender, a sender with
#                    another CA's certificate and the device's name, and an
#                    enrolled device on the other's port and claiming its
#                    name on its own
# Then, for each case: the collector's stored records are measured against
# the device's log (records, lost, stored twice, stored late, torn), and
# tallowfen-history of the collector's directory must equal tallowfen-history
# of the device's log, the timeline and the summary alike, but for what
# the collector could not store (the full disk), which the summary and the
# notes must name. The measured table is printed at the end.
#
# Usage: fleet_path_test.sh <tallowfen-history binary>
# Exits 77 (skipped) when not root or when no mount namespace can be made.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
examples=$here/../../packaging/examples
. "$here/lib.sh"
esc=$'\e'

rsyslogd=$(command -v rsyslogd || true)
[ -n "$rsyslogd" ] || { echo "FAIL: rsyslogd is not installed (Debian package rsyslog)"; exit 1; }

# run_rsyslogd <dir>: an instance in the foreground on <dir>/rsyslog.conf,
# its own messages in <dir>/out; sets $pid. None loads imuxsock or imklog, so
# the system's own logging is left alone.
run_rsyslogd() {
  "$rsyslogd" -n -f "$1/rsyslog.conf" -i "$1/rsyslogd.pid" >> "$1/out" 2>&1 &
  pid=$!
  pids+=("$pid")
}
quit() {  # quit <pid>: SIGTERM, a bounded wait, then SIGKILL
  kill -TERM "$1" 2>/dev/null || true
  for ((i = 0; i < 400; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$1" 2>/dev/null || true
  { wait "$1"; } 2>/dev/null || true
}
check_config() {  # check_config <dir> <what>
  "$rsyslogd" -N1 -f "$1/rsyslog.conf" > "$1/check" 2>&1 ||
    { cat "$1/check"; fail "$2 does not pass rsyslogd -N1"; }
}

# ------------------------------------------------------------------ a case
if [ -n "${TALLOWFEN_FLEET_CASE:-}" ]; then
  case_name=$TALLOWFEN_FLEET_CASE
  history=$(realpath "$1")
  ca=$TALLOWFEN_FLEET_WORK/ca
  other_ca=$TALLOWFEN_FLEET_WORK/other-ca
  work=$TALLOWFEN_FLEET_WORK/$case_name
  mkdir -p "$work"
  pids=()
  end_case() {
    local p
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do { wait "$p"; } 2>/dev/null || true; done
    if mountpoint -q "$work/collector/fleet"; then umount -l "$work/collector/fleet"; fi
  }
  trap end_case EXIT
  fail() { echo "FAIL: $case_name: $*"; exit 1; }
  # A command that ends the case by failing says which.
  set -E
  trap 'echo "FAIL: $case_name: line $LINENO: $BASH_COMMAND exited with $?"' ERR
  ip link set lo up

  collector=$work/collector
  fleet=$collector/fleet
  # The collector: the shipped recipe, its root, its listeners' directory and
  # its certificates' directory moved into the case's own.
  setup_collector() {
    mkdir -p "$fleet" "$collector/tls" "$collector/devices"
    cp "$ca/ca.pem" "$collector/tls/ca.pem"
    cp "$ca/collector/collector.pem" "$ca/collector/collector.key" "$collector/tls/"
    sed "s|/var/log/tallowfen-fleet/|$fleet/|; s|/etc/rsyslog.d/tallowfen-devices/|$collector/devices/|" \
      "$examples/rsyslog-collector.conf" > "$collector/collector.conf"
    grep -q "include(file=\"$collector/devices/\*.conf\"" "$collector/collector.conf" ||
      fail "the collector recipe reads no listeners to replace"
    grep -q "string=\"$fleet/%inputname:::secpath-replace%/log.log\"" "$collector/collector.conf" ||
      fail "the collector recipe names no root to replace"
    printf 'global(workDirectory="%s")\ninclude(file="%s")\n' "$collector" "$collector/collector.conf" \
      > "$collector/rsyslog.conf"
  }
  # listen <device>: the device's listener as the enrolment wrote it.
  listen() {
    sed "s|/etc/rsyslog.d/tls/|$collector/tls/|" "$ca/devices/$1/listener.conf" > "$collector/devices/$1.conf"
  }
  start_collector() {
    run_rsyslogd "$collector"
    collector_pid=$pid
  }

  # setup_device <name> <port> [certificates' dir] [hostname]: the shipped
  # forwarding recipe for a device whose log is <dir>/log/log.log.
  setup_device() {
    local port=$2 certs=${3:-$ca/devices/$1} host=${4:-$1} dir=$work/$1
    mkdir -p "$dir/log" "$dir/rsyslog" "$dir/tls"
    cp "$certs/ca.pem" "$certs/device.pem" "$certs/device.key" "$dir/tls/"
    sed "s|/var/log/brenmoor/tallowfen/log.log|$dir/log/log.log|; s|/etc/rsyslog.d/tls/|$dir/tls/|;
         s|target=\"collector.example.net\" port=\"20514\"|target=\"127.0.0.1\" port=\"$port\"|;
         s|tls.permittedPeer=\"collector.example.net\"|tls.permittedPeer=\"collector.fleet.test\"|;
         s|interval=\"900\"|interval=\"5\"|" "$examples/rsyslog-forward.conf" > "$dir/rsyslog/forward.conf"
    grep -q "target=\"127.0.0.1\" port=\"$port\"" "$dir/rsyslog/forward.conf" ||
      fail "the forwarding recipe names no collector to replace"
    grep -q 'tls.permittedPeer="collector.fleet.test"' "$dir/rsyslog/forward.conf" ||
      fail "the forwarding recipe names no collector's certificate to replace"
    printf 'global(workDirectory="%s" localHostname="%s")\ninclude(file="%s")\n' \
      "$dir/rsyslog" "$host" "$dir/rsyslog/forward.conf" > "$dir/rsyslog/rsyslog.conf"
    check_config "$dir/rsyslog" "the forwarding recipe"
  }
  start_device() {  # start_device <name>; sets $pid
    run_rsyslogd "$work/$1/rsyslog"
  }

  # records <count> <first>: records in the service's format, each unique:
  # a start every 97th, USB trees (a stick plugged and pulled by turns) and
  # kernel lists (a line more each time, the oldest dropped), one in 150 a
  # list of over 100 kB.
  make_records() {
    awk -v esc="$esc" -v n="$1" -v first="$2" -v name="$case_name" 'BEGIN {
      t = 1796947200 + first * 7
      for (i = first; i < first + n; i++) {
        t += 1 + i % 5
        stamp = strftime("%Y-%m-%dT%H:%M:%SZ", t, 1)
        if (i % 97 == 0) {
          msg = sprintf("%-44s", "<Startup> Logging system was initialized. Logging level is set to: info")
        } else if (i % 3 == 0) {
          msg = "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M\n    |__ Port 1: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M"
          if (i % 2) msg = msg sprintf("\n        |__ Port 3: Dev %d, If 0, Class=Mass Storage, Driver=usb-storage, 480M", i % 120 + 3)
        } else {
          msg = ""
          lines = (i % 150 == 1) ? 1500 : 4
          for (k = 0; k < lines; k++)
            msg = msg sprintf("%s[%6d.%06d] %s: usb 1-1.%d: device descriptor read/64, error -71 (%d)", k ? "\n" : "", i + k, (i * 7919 + k) % 1000000, name, k % 4 + 1, i - k)
        }
        printf "%s[36mINFO%s[0m[%s] %s \n", esc, esc, stamp, msg
      }
    }'
  }
  # feed <file> <log> <rate>: appends the records of <file> to <log>, <rate>
  # a second, as the service writes them (one write each); with a file
  # <log>.rotate present, renames the log as the service's rotation would
  # (after a pause of 3 s) and goes on in a new one.
  feed() {
    perl -e '
      my ($file, $log, $rate) = @ARGV;
      open(my $in, "<", $file) or die; local $/; my $all = <$in>;
      my @records = split(/(?=\e\[[0-9]+m[A-Z]{4}\e\[0m\[)/, $all);
      for my $r (@records) {
        if (-e "$log.rotate") {
          unlink "$log.rotate"; select(undef, undef, undef, 3);
          my @t = gmtime(); my $stamp = sprintf("%04d-%02d-%02dT%02d-%02d-%02d.000", $t[5] + 1900, $t[4] + 1, @t[3, 2, 1, 0]);
          (my $dir = $log) =~ s|/[^/]*$||;
          rename($log, "$dir/log-$stamp.log") or die;
        }
        open(my $out, ">>", $log) or die; syswrite($out, $r); close($out);
        select(undef, undef, undef, 1 / $rate);
      }' "$@"
  }
  # uncoloured <dir>: the records of a device's log directory (backups,
  # then log.log), colours dropped, as the collector must store them.
  uncoloured() {
    local f
    for f in "$1"/log-*.log "$1/log.log"; do [ -f "$f" ] && cat "$f"; done |
      sed "s/^${esc}\[[0-9]*m\([A-Z]\{4\}\)${esc}\[0m\[/\1[/"
    return 0
  }

  # measure <device dir> <collector dir> [file]: "records lost duplicate
  # late torn lost-bytes"
  # of what the collector stored of the device's log (its backups and
  # log.log), each stored record known by its bytes (every record of the test
  # is unique) and cut at the length its annotation gives: lost, device
  # records never stored; duplicate, stored again; late, stored after a record
  # that follows it on the device; torn, pieces of a record or of an
  # annotation that a write cut short; lost-bytes, the length of the lost
  # records on the device. With [file], the device's records that were
  # stored are written there, as the device has them.
  measure() {
    perl -e '
      my ($dev, $col, $kept) = @ARGV;
      sub slurp { open(my $f, "<", $_[0]) or return ""; local $/; my $s = <$f>; return $s }
      sub files { my $d = shift; return ((sort glob("$d/log-*.log")), "$d/log.log") }
      my (%index, @order, @raw);
      for my $file (grep { -f } files($dev)) {
        for my $piece (split(/(?=\e\[[0-9]+m[A-Z]{4}\e\[0m\[)/, slurp($file))) {
          next unless $piece =~ /^\e\[[0-9]+m([A-Z]{4})\e\[0m(\[.*)$/s;
          push @order, $1 . $2;
          push @raw, $piece;
          $index{$1 . $2} = $#order;
        }
      }
      my $all = join("", map { slurp($_) } grep { -f } files($col));
      my ($dup, $late, $torn, $max, $at, %seen) = (0, 0, 0, -1, 0);
      while ($all =~ /\x1etallowfen run=[0-9]+ seq=[0-9]+ offset=[0-9]+ device-bytes=[0-9]+ bytes=([0-9]+)\n/g) {
        my $bytes = $1;
        my $segment = substr($all, $at, $-[0] - $at);
        $at = $+[0];
        next if $bytes == 0 && $segment eq "";
        if (length($segment) < $bytes) { $torn++; next }
        $torn++ if length($segment) > $bytes;
        my $record = substr($segment, length($segment) - $bytes);
        my $i = $index{$record};
        if (!defined $i) { $torn++; next }
        if ($seen{$i}++) { $dup++; next }
        $late++ if $i < $max;
        $max = $i if $i > $max;
      }
      $torn++ if $at < length($all);
      my $lost = grep { !$seen{$_} } 0 .. $#order;
      my $lost_bytes = 0;
      $lost_bytes += length($raw[$_]) for grep { !$seen{$_} } 0 .. $#order;
      if (defined $kept) {
        open(my $out, ">", $kept) or die;
        print $out map { $raw[$_] } grep { $seen{$_} } 0 .. $#order;
      }
      printf "%d %d %d %d %d %d\n", scalar(@order), $lost, $dup, $late, $torn, $lost_bytes;
    ' "$@"
  }
fi

if [ -n "${TALLOWFEN_FLEET_CASE:-}" ]; then
  # The path's ends in this namespace: a port for dev-a (and one for dev-b).
  port_a=20514
  port_b=20515
  rate=50
  # cut_path drop|reset|open: every packet to or from the collector's ports
  # dropped (a path gone silent: no FIN, no RST), answered with a reset, or
  # carried again.
  cut_path() {
    nft delete table inet path 2>/dev/null || true
    case $1 in
      drop) nft add table inet path
            nft add chain inet path out '{ type filter hook output priority 0; }'
            nft add rule inet path out tcp dport "$port_a" drop
            nft add rule inet path out tcp sport "$port_a" drop ;;
      reset) nft add table inet path
             nft add chain inet path out '{ type filter hook output priority 0; }'
             nft add rule inet path out tcp dport "$port_a" reject with tcp reset
             nft add rule inet path out tcp sport "$port_a" reject with tcp reset ;;
      open) ;;
    esac
  }
  # Nothing stored yet is 0 bytes, not a failure of the pipe.
  collected_size() { { cat "$fleet"/dev-a/log*.log 2>/dev/null || true; } | wc -c; }
  # Waits until every record of dev-a is stored, or nothing more has arrived
  # for 40 s (a record that never comes). A sender whose connection was
  # refused (the collector restarting) tries again only after omrelp's
  # resume interval, 30 s: the wait outlasts it.
  drain() {
    local last=-1 quiet=0 now
    while [ "$quiet" -lt 40 ]; do
      [ "$(measure "$work/dev-a/log" "$fleet/dev-a" | cut -d' ' -f2)" -eq 0 ] && break
      now=$(collected_size)
      if [ "$now" -eq "$last" ]; then quiet=$((quiet + 1)); else quiet=0 last=$now; fi
      sleep 1
    done
    # A copy sent again would follow at once: a moment for it to show.
    sleep 3
  }

  setup_collector
  listen dev-a
  check_config "$collector" "the collector recipe with dev-a's listener"
  setup_device dev-a "$port_a"
  count=2500
  case $case_name in intruders) count=600 ;; esac
  make_records "$count" 0 > "$work/records"
  start_collector
  start_device dev-a
  device_pid=$pid
  feed "$work/records" "$work/dev-a/log/log.log" "$rate" &
  feeder=$!
  pids+=("$feeder")

  case $case_name in
    collector-kill)
      for ((k = 0; k < 5; k++)); do
        sleep 7
        kill -KILL "$collector_pid"; wait "$collector_pid" 2>/dev/null || true
        sleep 1
        start_collector
      done ;;
    collector-stop)
      sleep 8
      quit "$collector_pid"
      sleep 12
      touch "$work/dev-a/log/log.log.rotate"
      sleep 18
      start_collector ;;
    silent-reset)
      sleep 8
      cut_path drop; sleep 20
      cut_path reset; sleep 2
      cut_path open ;;
    silent-resume)
      sleep 8
      cut_path drop; sleep 20
      cut_path open ;;
    device-kill)
      for ((k = 0; k < 3; k++)); do
        sleep 8
        kill -KILL "$device_pid"; wait "$device_pid" 2>/dev/null || true
        sleep 1
        start_device dev-a
        device_pid=$pid
      done ;;
    disk-full)
      # The collector's root on a small file system of its own, filled to
      # the last byte for 15 s.
      quit "$collector_pid"
      rm -rf "$fleet"; mkdir -p "$fleet"
      mount -t tmpfs -o size=16m tallowfen-fleet "$fleet"
      start_collector
      sleep 8
      dd if=/dev/zero of="$fleet/filler" bs=64k 2>/dev/null || true
      sleep 15
      rm -f "$fleet/filler" ;;
    intruders)
      # Senders with the shipped recipe, each with a log of its own: RELP
      # without TLS; another CA's certificate for the name dev-a; dev-b's
      # own certificate on dev-a's port; and dev-b on its own port, claiming
      # the name dev-a.
      listen dev-b
      quit "$collector_pid"
      start_collector
      # A plain TCP sender: a syslog message as a device would frame it,
      # once the listener is there (SIGPIPE ignored: the listener hangs up).
      wait_for "dev-a's listener" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port_a"
      m="<30>1 2026-12-16T10:00:00Z dev-a tallowfen - - [tallowfen@32473 run=\"1\" seq=\"1\" offset=\"0\" device-bytes=\"80\" bytes=\"71\"] INFO[2026-12-16T10:00:00Z] FORGED by a plain sender "
      (trap '' PIPE; printf '%d %s' "${#m}" "$m" > "/dev/tcp/127.0.0.1/$port_a") 2>/dev/null || true
      setup_device plain "$port_a" "$ca/devices/dev-b" dev-a
      sed -i 's/tls="on"/tls="off"/' "$work/plain/rsyslog/forward.conf"
      setup_device other-ca "$port_a" "$other_ca/devices/dev-a" dev-a
      setup_device dev-b-on-a "$port_a" "$ca/devices/dev-b" dev-a
      setup_device dev-b "$port_b" "$ca/devices/dev-b" dev-a
      for d in plain other-ca dev-b-on-a dev-b; do
        make_records 200 5000 | sed "s/: usb 1-1/: FORGED by $d: usb 1-1/" > "$work/$d.records"
        start_device "$d"
        feed "$work/$d.records" "$work/$d/log/log.log" "$rate" &
        pids+=("$!")
      done
      sleep 10 ;;
  esac
  wait "$feeder"
  drain
  # What each end's rsyslogd cost (resident memory, CPU time so far), for
  # the table; the collector's is its last start's.
  for end in device:"$device_pid" collector:"$collector_pid"; do
    awk -v what="${end%%:*}" -v hz="$(getconf CLK_TCK)" '
      FNR == NR { if ($1 == "VmRSS:") rss = $2; next }
      { sub(/^.*\) /, ""); printf "%s %d KiB %.2f s\n", what, rss, ($12 + $13) / hz }' \
      "/proc/${end#*:}/status" "/proc/${end#*:}/stat"
  done > "$work/costs"
  mkdir -p "$work/stored"
  read -r records lost dup late torn lost_bytes < <(measure "$work/dev-a/log" "$fleet/dev-a" "$work/stored/log.log")
  echo "$records $lost $dup $late $torn" > "$work/measured"
  echo "$case_name: $records records, $lost lost, $dup duplicate, $late late, $torn torn"

  # The histories: the device's log as it is (or, where records were lost,
  # as the records the collector stored), the collector's directory as the
  # reader sees it, with what could not be stored told apart.
  device_log=$work/dev-a/log
  [ "$lost" -eq 0 ] || device_log=$work/stored
  "$history" "$device_log" > "$work/device.history" 2> "$work/device.notes" || true
  "$history" "$fleet/dev-a" > "$work/collector.history" 2> "$work/collector.notes" || true
  "$history" "$device_log" --summary --json > "$work/device.summary" 2>/dev/null || true
  "$history" "$fleet/dev-a" --summary --json > "$work/collector.summary" 2>/dev/null || true
  equal=yes
  cmp -s "$work/device.history" "$work/collector.history" || equal=no
  echo "$equal" > "$work/history-equal"
  # For the table: what the reader said of the collector's copy.
  grep -o '"\(missing_byte_count\|cut_record_count\|dropped_copy_count\|late_record_count\)":[0-9]*' "$work/collector.summary" |
    tr -d '"' | tr '\n' ' ' > "$work/reader-counts" || true
  echo "$case_name: tallowfen-history of the collector equals the device's: $equal"

  case $case_name in
    disk-full)
      # Records were lost: the collector's disk was full. The reader must say
      # so, and show every other record as the device has it.
      [ "$lost" -gt 0 ] || fail "the full disk lost no record: the fault did not strike"
      # The reader counts the bytes by imfile's offsets, which may place a
      # record a line on: within 1 % of the lost records' bytes.
      grep -q "^tallowfen-history: note: [0-9]* bytes of the device's log never reached the collector, in 1 place" \
        "$work/collector.notes" || { cat "$work/collector.notes"; fail "the reader did not report the bytes lost"; }
      grep -q "\"missing_place_count\":1,\"cut_record_count\":$torn," "$work/collector.summary" ||
        { cat "$work/collector.summary"; fail "the summary does not count the place and the record cut"; }
      missing=$(sed -n 's/.*"missing_byte_count":\([0-9]*\).*/\1/p' "$work/collector.summary")
      [ $((missing > lost_bytes ? missing - lost_bytes : lost_bytes - missing)) -le $((lost_bytes / 100)) ] ||
        fail "the summary counts $missing bytes missing, the device lost $lost_bytes" 
      [ "$equal" = yes ] || { diff "$work/device.history" "$work/collector.history" | head -n 20; fail "the collector's history differs from the device's records it stored"; } ;;
    *)
      [ "$lost" -eq 0 ] || fail "$lost records lost"
      [ "$equal" = yes ] || { diff "$work/device.history" "$work/collector.history" | head -n 20; fail "the collector's history differs from the device's"; } ;;
  esac
  if [ "$case_name" = intruders ]; then
    [ "$torn" -eq 0 ] || fail "dev-a's directory holds records that are not dev-a's"
    grep -qa FORGED "$fleet/dev-a/log.log" && fail "an intruder's record is in dev-a's directory"
    entries=$(cd "$fleet" && echo *)
    [ "$entries" = "dev-a dev-b" ] || fail "entries other than dev-a and dev-b: $entries"
    [ "$(grep -ac 'FORGED by dev-b:' "$fleet/dev-b/log.log")" -gt 0 ] || fail "dev-b's own records were not stored under its name"
    [ "$(grep -ac FORGED "$fleet/dev-b/log.log")" -eq "$(grep -ac 'FORGED by dev-b:' "$fleet/dev-b/log.log")" ] ||
      fail "dev-b's directory holds another sender's records"
  fi
  echo "PASS"
  exit 0
fi

# ------------------------------------------------------------------ main
e2e_enter "$@"
command -v nft > /dev/null || fail "nft is not installed (Debian package nftables)"
command -v openssl > /dev/null || fail "openssl is not installed (Debian package openssl)"
unshare -n true 2>/dev/null || { echo "skipped: cannot make a network namespace here (unshare -n)"; exit 77; }
history=$(realpath "$1")

echo "--- enrolment with the shipped fleet-ca.sh"
fleet_ca() { sh "$examples/fleet-ca.sh" "$@"; }
refused() { ! "$@" 2>/dev/null; }
ca=$work/ca
fleet_ca init "$ca"
fleet_ca collector "$ca" collector.fleet.test
fleet_ca device "$ca" dev-a 20514
# dev-b makes its own key and request; the key never leaves it.
mkdir -p "$work/dev-b-key"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/dev-b-key/device.key" \
  -subj "/CN=dev-b" -out "$work/dev-b-key/device.csr" 2>/dev/null
fleet_ca device "$ca" dev-b 20515 "$work/dev-b-key/device.csr"
check "a device that sent its request has no key at the CA" test ! -e "$ca/devices/dev-b/device.key"
cp "$work/dev-b-key/device.key" "$ca/devices/dev-b/device.key"
check "a name already enrolled is refused" refused fleet_ca device "$ca" dev-a 20600 2>/dev/null
check "a port already given is refused" refused fleet_ca device "$ca" dev-c 20515 2>/dev/null
check "a name that is no DNS label is refused" refused fleet_ca device "$ca" ../x 20600 2>/dev/null
for d in dev-a dev-b; do
  check "$d's certificate: the fleet's CA, its name, for clients" \
    openssl verify -CAfile "$ca/ca.pem" -purpose sslclient "$ca/devices/$d/device.pem"
  check "... and its name alone" grep -q "DNS:$d\$" <(openssl x509 -in "$ca/devices/$d/device.pem" -noout -ext subjectAltName)
done
check "the collector's certificate, for servers" \
  openssl verify -CAfile "$ca/ca.pem" -purpose sslserver "$ca/collector/collector.pem"
before=$(openssl x509 -in "$ca/devices/dev-a/device.pem" -noout -serial)
fleet_ca renew "$ca" dev-a
check "renewal: a new certificate, same name and listener" \
  test "$(openssl x509 -in "$ca/devices/dev-a/device.pem" -noout -serial)" != "$before" -a -f "$ca/devices/dev-a/listener.conf"
fleet_ca device "$ca" dev-c 20516 > /dev/null
fleet_ca revoke "$ca" dev-c > /dev/null
check "revocation: the listener is gone" test ! -e "$ca/devices/dev-c"
check "... and the name cannot come back" refused fleet_ca device "$ca" dev-c 20517 2>/dev/null
other_ca=$work/other-ca
fleet_ca init "$other_ca"
fleet_ca device "$other_ca" dev-a 20514
check "no private key in the tree" test -z "$(git -C "$here" ls-files 2>/dev/null | grep -E '\.(key|pem)$' || true)"

cases=(collector-kill collector-stop silent-reset silent-resume device-kill disk-full intruders)
# TALLOWFEN_FLEET_CASES picks some by name (a space between two).
if [ -n "${TALLOWFEN_FLEET_CASES:-}" ]; then read -r -a cases <<< "$TALLOWFEN_FLEET_CASES"; fi
echo "--- ${#cases[@]} cases side by side, each in a network namespace of its own"
case_pids=()
for c in "${cases[@]}"; do
  TALLOWFEN_FLEET_CASE=$c TALLOWFEN_FLEET_WORK=$work unshare -n "$0" "$history" > "$work/$c.out" 2>&1 &
  case_pids+=("$!")
  pids+=("$!")
done
status=0
failed=()
for i in "${!cases[@]}"; do
  wait "${case_pids[$i]}" || { status=1; failed+=("${cases[$i]}"); }
done
echo
echo "| fault | records | lost | duplicate | late | torn | history at the collector | the reader's summary |"
echo "|---|---|---|---|---|---|---|---|"
for c in "${cases[@]}"; do
  if [ -f "$work/$c/measured" ]; then
    read -r records lost dup late torn < "$work/$c/measured"
    echo "| $c | $records | $lost | $dup | $late | $torn | $(cat "$work/$c/history-equal" 2>/dev/null || echo '?') | $(cat "$work/$c/reader-counts" 2>/dev/null) |"
  else
    echo "| $c | - | - | - | - | - | - | - |"
  fi
done
echo
echo "resident memory (KiB) and CPU time of each end's rsyslogd at the end of each case:"
for c in "${cases[@]}"; do
  echo "$c: $(tr '\n' ';' < "$work/$c/costs" 2>/dev/null)"
done
echo
for c in "${failed[@]}"; do
  {
    echo "--- $c:"
    cat "$work/$c.out"
    echo "collector said:"; tail -n 20 "$work/$c/collector/out" 2>/dev/null || true
    echo "device said:"; tail -n 20 "$work/$c/dev-a/rsyslog/out" 2>/dev/null || true
  }
done
if [ "$status" -ne 0 ] && [ -n "${TALLOWFEN_KEEP_FLEET_PATH:-}" ]; then
  cp -a "$work/." "$TALLOWFEN_KEEP_FLEET_PATH/"
  echo "the cases' directories kept in $TALLOWFEN_KEEP_FLEET_PATH"
fi
[ "$status" -eq 0 ] || fail "cases failed"
echo "PASS"

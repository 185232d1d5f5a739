#!/bin/sh
# The fleet's own certificate authority for the path from the devices to the
# collector (rsyslog-forward.conf and rsyslog-collector.conf beside this
# file): the CA, the collector's certificate, a certificate and a listener per
# device, renewal and revocation. Run it as root on a machine that only the
# fleet's operators reach (the CA's key signs every device in); it needs
# openssl.
#
#   sh fleet-ca.sh init DIR
#       makes the CA in DIR (ca.key, never leaves DIR; ca.pem, goes to every
#       device and to the collector), valid 20 years.
#   sh fleet-ca.sh collector DIR NAME
#       the collector's key and certificate for its name NAME (what the devices
#       put as collector.example.net): DIR/collector/collector.{key,pem}.
#   sh fleet-ca.sh device DIR NAME PORT [CSR]
#       enrols device NAME (a DNS label: a-z, 0-9, "-"), to send on PORT of
#       the collector: DIR/devices/NAME/ holds device.pem, ca.pem, device.key
#       (unless the device made its own key and request, CSR, which is
#       better: the key then never leaves the device) and listener.conf, the
#       collector's listener for this device alone. The certificate is valid
#       10 years. Refuses a name or a port already given, and a name once
#       revoked.
#   sh fleet-ca.sh renew DIR NAME [CSR]
#       a new certificate (and key, unless CSR) for NAME, same name and port:
#       install it on the device and restart its rsyslog; the collector needs
#       nothing.
#   sh fleet-ca.sh revoke DIR NAME
#       NAME can no longer send: its listener is moved to DIR/revoked/ and the
#       collector must lose it (remove
#       /etc/rsyslog.d/tallowfen-devices/NAME.conf, restart rsyslog). No other
#       listener takes NAME's certificate, so that is enough: rsyslog's RELP
#       takes no revocation list.
#
# Where the files go: on the device /etc/rsyslog.d/tls/{ca.pem,device.pem,
# device.key}; on the collector /etc/rsyslog.d/tls/{ca.pem,collector.pem,
# collector.key} and /etc/rsyslog.d/tallowfen-devices/NAME.conf
# (listener.conf). Keys 0600, owned by root.
#
# CA_DAYS and DAYS override the validity (in days) of the CA and of the other
# certificates.
set -eu

usage() {
  echo "usage: $0 init DIR | collector DIR NAME | device DIR NAME PORT [CSR] | renew DIR NAME [CSR] | revoke DIR NAME" >&2
  exit 2
}
die() { echo "$0: $*" >&2; exit 1; }
[ $# -ge 2 ] || usage
command=$1 dir=$2
ca_days=${CA_DAYS:-7300}
days=${DAYS:-3650}
umask 077

valid_name() {
  case $1 in
    '' | -* | *[!a-z0-9-]*) return 1 ;;
  esac
  [ "${#1}" -le 63 ]
}

# sign NAME OUT KEY CSR USAGE: OUT.pem for NAME from CSR, or from a new key
# made into KEY when CSR is empty.
sign() {
  name=$1 out=$2 key=$3 csr=$4 usage=$5
  if [ -z "$csr" ]; then
    csr=$out.csr
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$key" \
      -subj "/CN=$name" -out "$csr" 2>/dev/null
  fi
  printf 'subjectAltName=DNS:%s\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
    "$name" "$usage" > "$out.ext"
  openssl x509 -req -in "$csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAserial "$dir/ca.srl" \
    -CAcreateserial -days "$days" -extfile "$out.ext" -out "$out.pem.new" 2>/dev/null ||
    die "could not sign the certificate of $name"
  mv "$out.pem.new" "$out.pem"
  rm -f "$out.ext" "$out.csr"
  chmod 644 "$out.pem"
}

listener() {  # listener NAME PORT
  cat <<EOF
# Device $1: its certificate name alone, on a port of its own.
input(type="imrelp" name="$1" port="$2" ruleset="tallowfen-collect"
      maxDataSize="6m" tls="on" tls.authMode="name" tls.permittedPeer="$1"
      tls.caCert="/etc/rsyslog.d/tls/ca.pem"
      tls.myCert="/etc/rsyslog.d/tls/collector.pem"
      tls.myPrivKey="/etc/rsyslog.d/tls/collector.key"
      tls.tlscfgcmd="MinProtocol=TLSv1.2")
EOF
}

case $command in
  init)
    [ $# -eq 2 ] || usage
    [ ! -e "$dir/ca.key" ] || die "$dir holds a CA already"
    mkdir -p "$dir/devices" "$dir/revoked" "$dir/collector"
    openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" -days "$ca_days" -subj "/CN=tallowfen fleet CA" \
      -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    chmod 644 "$dir/ca.pem"
    ;;
  collector)
    [ $# -eq 3 ] || usage
    sign "$3" "$dir/collector/collector" "$dir/collector/collector.key" "" serverAuth
    ;;
  device)
    [ $# -eq 4 ] || [ $# -eq 5 ] || usage
    name=$3 port=$4 csr=${5:-}
    valid_name "$name" || die "not a device name (a-z, 0-9, '-', at most 63): $name"
    case $port in '' | *[!0-9]*) die "not a port: $port" ;; esac
    [ ! -e "$dir/devices/$name" ] || die "$name is enrolled already"
    # A revoked name stays revoked: a listener for it would take the old
    # certificate too.
    ! ls "$dir/revoked/$name".* > /dev/null 2>&1 || die "$name was revoked: enrol the device under a new name"
    ! grep -qs "port=\"$port\"" "$dir"/devices/*/listener.conf || die "port $port is taken"
    mkdir -p "$dir/devices/$name"
    d=$dir/devices/$name
    sign "$name" "$d/device" "$d/device.key" "$csr" clientAuth
    cp "$dir/ca.pem" "$d/ca.pem"
    listener "$name" "$port" > "$d/listener.conf"
    chmod 644 "$d/ca.pem" "$d/listener.conf"
    ;;
  renew)
    [ $# -eq 3 ] || [ $# -eq 4 ] || usage
    name=$3 d=$dir/devices/$3
    [ -f "$d/listener.conf" ] || die "$name is not enrolled"
    if [ -n "${4:-}" ]; then rm -f "$d/device.key"; fi
    sign "$name" "$d/device" "$d/device.key" "${4:-}" clientAuth
    ;;
  revoke)
    [ $# -eq 3 ] || usage
    [ -d "$dir/devices/$3" ] || die "$3 is not enrolled"
    mkdir -p "$dir/revoked"
    mv "$dir/devices/$3" "$dir/revoked/$3.$(date -u +%Y%m%dT%H%M%SZ)"
    echo "on the collector: rm /etc/rsyslog.d/tallowfen-devices/$3.conf && systemctl restart rsyslog"
    ;;
  *) usage ;;
esac

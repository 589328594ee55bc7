#!/bin/sh
# Makes a self-signed certificate for the venue cache, naming the host names
# and addresses the boards reach it by. The certificate is also what the
# boards trust: their ca_file.
#
#   make-cert.sh DIR NAME...
#
#   make-cert.sh /srv/venue-cache cache.venue.lan 192.168.1.20
#
# writes DIR/cert.pem (for the boards, mode 644) and DIR/cert.key (mode 600).
# It stays valid for 825 days; run it again to replace it.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: make-cert.sh DIR NAME..." >&2
    exit 2
fi
dir=$1
shift
first=$1

names=
for name in "$@"; do
    case $name in
        *[!0-9.]* | "")
            case $name in
                *:*) entry="IP:$name" ;;  # an IPv6 address
                *) entry="DNS:$name" ;;
            esac
            ;;
        *) entry="IP:$name" ;;
    esac
    names=${names:+$names,}$entry
done

mkdir -p "$dir"
umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/cert.key" -out "$dir/cert.pem" -days 825 \
    -subj "/CN=$first" \
    -addext "subjectAltName=$names" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,digitalSignature,keyCertSign" \
    -addext "extendedKeyUsage=serverAuth" 2>/dev/null
chmod 644 "$dir/cert.pem"
echo "made $dir/cert.pem for $names"

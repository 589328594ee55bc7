#!/bin/sh
# Makes a throwaway certificate authority and a server certificate signed by
# it, for fake-service. The authority's key is deleted once it has signed, so
# nothing else can ever be signed with it.
#
#   make-certs.sh DIR
#
# writes DIR/ca.pem (trust this), DIR/server.pem and DIR/server.key. The
# server certificate names localhost, 127.0.0.1 and 127.0.0.2.
# DIR/expired.pem is the same certificate for the same key, but one that
# expired a day ago, as a machine with a wrong clock would see it.
set -eu
dir=${1:?usage: make-certs.sh DIR}
mkdir -p "$dir"
cd "$dir"
umask 077

curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
openssl req -x509 $curve -nodes -keyout ca.key -out ca.pem -days 30 \
    -subj "/CN=fake-service throwaway CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new $curve -nodes -keyout server.key -out server.csr \
    -subj "/CN=localhost" 2>/dev/null
cat > server.ext <<'END'
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:127.0.0.2
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
END
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
    -days 30 -extfile server.ext -out server.pem 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
    -days -1 -extfile server.ext -out expired.pem 2>/dev/null
rm -f ca.key server.csr server.ext
chmod 644 ca.pem server.pem expired.pem

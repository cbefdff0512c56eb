#!/usr/bin/env bash
# Signs a release's checksum file for publishing: writes <checksums.txt>.sig beside it, the
# ECDSA P-256 / SHA-256 signature (DER) of its exact bytes, made with the publisher's private key,
# and checks it against the key's public half before saying so. Publish the .sig file as the
# release asset "checksums.txt.sig" next to "checksums.txt"; agents built with the public key
# (KELVARIN_RELEASE_PUBLIC_KEY) refuse releases without a valid one.
#
# Usage: scripts/sign-release.sh <private-key.pem> <checksums.txt>
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 <private-key.pem> <checksums.txt>" >&2
  exit 2
fi
key=$1
checksums=$2
signature="$checksums.sig"

if ! openssl pkey -in "$key" -noout -text 2>/dev/null | grep -q prime256v1; then
  echo "$key is not an ECDSA P-256 private key" >&2
  exit 1
fi
[[ -f "$checksums" ]] || { echo "$checksums: no such file" >&2; exit 1; }

openssl dgst -sha256 -sign "$key" -out "$signature" "$checksums"
public_key=$(mktemp)
trap 'rm -f "$public_key"' EXIT
openssl pkey -in "$key" -pubout -out "$public_key"
openssl dgst -sha256 -verify "$public_key" -signature "$signature" "$checksums" >/dev/null
echo "wrote $signature"

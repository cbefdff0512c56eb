#!/usr/bin/env bash
# Builds the fleet package: build-msi.sh <KelvarinCollector.exe> <version> <product name> <out.msi>
# wixl takes only relative Source paths and ignores HideTarget and Secure="yes": the package is
# built in a staging folder, then the two settings are written into its tables with msibuild.
set -euo pipefail
exe=$1 version=$2 product=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$here/kelvarin-collector.wxs" "$stage/"
cp "$exe" "$stage/KelvarinCollector.exe"
(cd "$stage" && wixl -a x64 -D "ProductName=$product" -D "Version=$version" \
  -o package.msi kelvarin-collector.wxs)
# The enrollment token is part of this action's command line: the log must not show it.
type=$(msiinfo export "$stage/package.msi" CustomAction | tr -d '\r' | awk -F'\t' '$1 == "RegisterWithEnrollToken" {print $2}')
hide_target=8192
msibuild "$stage/package.msi" -q \
  "UPDATE CustomAction SET Type = $((type | hide_target)) WHERE Action = 'RegisterWithEnrollToken'"
# A public property reaches the elevated part of a managed install only when it is secure.
secure=$(msiinfo export "$stage/package.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "SecureCustomProperties" {print $2}')
msibuild "$stage/package.msi" -q \
  "UPDATE Property SET Value = '${secure:+$secure;}ENROLL_TOKEN' WHERE Property = 'SecureCustomProperties'"
mv "$stage/package.msi" "$out"

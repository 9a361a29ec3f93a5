#!/bin/sh
# demo: tunerdrv, the ADS Cadet radio driver, on a simulated card
set -eu
here=$(cd "$(dirname "$0")" && pwd)
radioctl="$BUILD/radio-driver/radioctl"
stations="$here/testdata/stations"

echo "\$ modhost tunerdrv.so"
"$BUILD/kernel-host/modhost" "$BUILD/radio-driver/tunerdrv.so" 2>&1
echo
echo "\$ radioctl -k -s stations caps"
"$radioctl" -k -s "$stations" caps 2>&1
echo
echo "\$ radioctl -s stations tune 99.5 unmute show rds 48"
"$radioctl" -s "$stations" tune 99.5 unmute show rds 48
echo
echo "\$ radioctl -s stations band am tune 1010 show"
"$radioctl" -s "$stations" band am tune 1010 show

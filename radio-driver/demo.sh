#!/bin/sh
# demo: tunerdrv, the ADS Cadet radio driver, on a simulated card
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# The programs of the build tree by their names; radioctl loads the module
# beside it.  The module's own path is given to modhost as seen from the
# build folder (installed, "modhost tunerdrv.so" finds it by its name).
PATH="$BUILD/radio-driver:$BUILD/kernel-host:$PATH"
cd "$here/testdata"

echo "\$ modhost radio-driver/tunerdrv.so"
(cd "$BUILD" && modhost radio-driver/tunerdrv.so 2>&1)
echo
echo "\$ radioctl -k -s stations caps"
radioctl -k -s stations caps 2>&1
echo
echo "\$ radioctl -s stations tune 99.5 unmute show rds 48"
radioctl -s stations tune 99.5 unmute show rds 48
echo
echo "\$ radioctl -s stations band am tune 1010 show"
radioctl -s stations band am tune 1010 show
echo
echo "# a station without RDS: the read's wait ends after 10 s, by a signal"
echo "\$ radioctl -s stations tune 104.3 rds 16"
radioctl -s stations tune 104.3 rds 16

// The station list radioctl -s names: the file read whole, within a
// bound, then parsed into the stations the simulated card receives.
#ifndef RADIO_DRIVER_RADIOCTL_STATIONS_H
#define RADIO_DRIVER_RADIOCTL_STATIONS_H

#include <stddef.h>

#include <string>
#include <vector>

#include "simcard.h"

// The most bytes of a station list radioctl reads.
constexpr size_t radioctl_stations_max = 1 << 20;

// Appends everything fd holds to *text.  Returns 0; returns -1 with the
// reason in *why when a read fails or more than max bytes come, so that a
// directory or an endless file is refused rather than taken as an empty or
// a cut list.  The caller owns fd.
int radioctl_read_stations(int fd, size_t max, std::string *text,
                           std::string *why);

// Reads and parses the list at path.  Returns 0 with its stations in
// *out; returns -1 with the reason in *why (without the path) when the
// file cannot be opened or read, is longer than max bytes, or a line is
// no station.
int radioctl_load_stations(const char *path, size_t max,
                           std::vector<simcard_station> *out, std::string *why);

#endif

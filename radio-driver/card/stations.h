// The station list a simulated card receives, as a user writes it (the
// file of radioctl -s).
#ifndef RADIO_DRIVER_CARD_STATIONS_H
#define RADIO_DRIVER_CARD_STATIONS_H

#include <string>
#include <string_view>
#include <vector>

#include "simcard.h"

// Reads a station list: one station a line; blank lines and lines whose
// first non-blank is '#' are skipped.  "fm MHZ" or "am KHZ", then any of
// "strength=N" (0..3 or none), "stereo", "mbs", "rate=N" (RDS bytes a
// tick) and last "rds=TEXT", the rest of the line, where \xHH is a byte
// and \\ a backslash.  Returns 0, or -1 with a message naming the line in
// *err; *out is untouched then.
int stations_parse(std::string_view text, std::vector<simcard_station> *out,
                   std::string *err);

#endif

// radioctl: a radio program for the tunerdrv device.  It loads the module
// through the host's loader onto a simulated Cadet card with the stations
// of a list, opens the device and runs the commands of its command line in
// order, as a user's radio program would: capabilities, band, tuning,
// signal, stereo and RDS flags, the audio switch and the RDS bytes.
//   radioctl [-k] [-s STATIONS] [-m MODULE] [-c PORT] [NAME=VALUE...]
//            COMMAND...
// The command line is read by radioctl_args.h, the station list by
// radioctl_stations.h.
#ifndef RADIO_DRIVER_RADIOCTL_H
#define RADIO_DRIVER_RADIOCTL_H

#include <stddef.h>
#include <stdio.h>

#include <string>

// Runs the command line, with module as the module to load unless -m
// names another.  Returns the exit status: 0; 1 after a message on err,
// also when no card answers at the driver's port for a command that needs
// the card.
int radioctl_main(int argc, char **argv, const char *module, FILE *out,
                  FILE *err);

// Returns the driver's units of the band as text: "99.500 MHz" (FM, 1/16
// MHz), "1010 kHz" (AM, 1/16 kHz).
std::string radioctl_format_freq(int band, unsigned long freq);

// Returns n bytes as lines of 16: offset, hex bytes, printable text;
// returns "" when n is 0.
std::string radioctl_hexdump(const unsigned char *bytes, size_t n);

#endif

// radioctl: a radio program for the tunerdrv device.  It loads the module
// through the host's loader onto a simulated Cadet card with the stations
// of a list, opens the device and runs the commands of its command line in
// order, as a user's radio program would: capabilities, band, tuning,
// signal, stereo and RDS flags, the audio switch and the RDS bytes.
//   radioctl [-k] [-s STATIONS] [-m MODULE] [-c PORT] [NAME=VALUE...]
//            COMMAND...
#ifndef RADIO_DRIVER_RADIOCTL_H
#define RADIO_DRIVER_RADIOCTL_H

#include <stddef.h>
#include <stdio.h>

#include <string>

// Runs the command with module as the default module path.  Returns the
// exit status: 0, or 1 after a message on err.
int radioctl_main(int argc, char **argv, const char *module, FILE *out,
                  FILE *err);

// A frequency as a user writes it (FM: MHz such as "99.5", at most three
// decimals; AM: whole kHz such as "1010") to the driver's units of the
// band (1/16 MHz, 1/16 kHz), rounded to the nearest.  0, or -1 when text
// is no such frequency.
int radioctl_parse_freq(const char *text, int band, unsigned long *out);

// The driver's units back to text: "99.500 MHz", "1010 kHz".
std::string radioctl_format_freq(int band, unsigned long freq);

// Lines of 16 bytes: offset, hex bytes, printable text.
std::string radioctl_hexdump(const unsigned char *bytes, size_t n);

#endif

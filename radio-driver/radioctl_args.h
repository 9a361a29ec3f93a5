// radioctl's command line: its options, module parameters and commands,
// and the values a user writes in them (frequencies, counts, ports).
// Nothing here touches the module or the card.
#ifndef RADIO_DRIVER_RADIOCTL_ARGS_H
#define RADIO_DRIVER_RADIOCTL_ARGS_H

#include <stdio.h>

#include <string>
#include <vector>

struct radioctl_command {
  std::string name;
  std::string arg;  // empty for a command that takes none
};

// What the command line asks for.
struct radioctl_options {
  const char *prog = "radioctl";
  const char *module = nullptr;  // the module's path or bare name
  const char *stations_path = nullptr;
  unsigned long port = 0x330;  // the simulated card's base port
  bool kernel_log = false;
  std::vector<std::string> params;  // NAME=VALUE, for the loader
  std::vector<radioctl_command> commands;
};

// Reads the whole command line into *o, whose prog and module are set.
// Returns -1 when the run goes on, with at least one command in
// o->commands, each known and with its argument; returns 0 after --help or
// --version written to out; returns 1 after a message on err.  The texts
// in *o point into argv.
int radioctl_read_options(int argc, char **argv, radioctl_options *o, FILE *out,
                          FILE *err);

// Returns the usage text for prog: its first two lines when brief.
std::string radioctl_usage(const char *prog, bool brief = false);

// Returns the number of arguments the command takes; returns -1 when name
// is no command.
int radioctl_command_args(const std::string &name);

// Returns true with *out set when text is a decimal count from 0 to max;
// returns false otherwise.
bool radioctl_parse_count(const std::string &text, long max, long *out);

// Returns true with *out set when text is a port number (decimal, 0x hex
// or 0 octal) from 0 to 0xFFFE, so that the data port fits too; returns
// false otherwise.
bool radioctl_parse_port(const char *text, unsigned long *out);

// Converts a frequency as a user writes it (FM: MHz such as "99.5", at
// most three decimals; AM: whole kHz such as "1010") to the driver's units
// of the band (1/16 MHz, 1/16 kHz), rounded to the nearest.  Returns 0;
// returns -1 when text is no such frequency.
int radioctl_parse_freq(const char *text, int band, unsigned long *out);

#endif

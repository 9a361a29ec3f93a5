#include "radioctl.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "kh/timer.h"
#include "kh/videodev.h"
#include "kh_clock.h"
#include "kh_loader.h"
#include "kh_log.h"
#include "kh_modinfo.h"
#include "kh_tool.h"
#include "kh_user.h"
#include "kh_v4l.h"
#include "simcard.h"
#include "stations.h"

namespace {

const char usage_text[] =
    "usage: %s [-k] [-s STATIONS] [-m MODULE] [-c PORT] [NAME=VALUE...] "
    "COMMAND...\n"
    "       %s --help | --version\n"
    "  -s STATIONS  the stations the simulated card receives\n"
    "  -m MODULE    the tunerdrv module to load (a bare name: from the\n"
    "               module directory)\n"
    "  -c PORT      the card's base port (default 0x330)\n"
    "  -k           show every kernel log line on standard error, not only errors\n"
    "  NAME=VALUE   module parameters, e.g. io=0x332\n"
    "commands:\n"
    "  info            the module's description and parameter\n"
    "  caps            the device's capabilities\n"
    "  band fm|am      select the band\n"
    "  tune FREQ       tune: MHz on FM (99.5), kHz on AM (1010)\n"
    "  show            frequency, signal, stereo, RDS and MBS, audio\n"
    "  mute, unmute    switch the audio off or on\n"
    "  rds COUNT       read up to COUNT RDS bytes (waits up to 10 s) as hex\n"
    "  wait SECONDS    let time pass\n";

const unsigned long rds_wait_ticks = 10 * HZ;
const int rds_max = 65536;
const size_t stations_max = 1 << 20;  // bytes of a station list

struct command {
  std::string name;
  std::string arg;
};

// Each command with the number of arguments it takes.
int command_args(const std::string &name)
{
  static const struct {
    const char *name;
    int args;
  } table[] = {{"info", 0},   {"caps", 0}, {"band", 1},
               {"tune", 1},   {"show", 0}, {"mute", 0},
               {"unmute", 0}, {"rds", 1},  {"wait", 1}};
  for (auto &t : table)
    if (name == t.name) return t.args;
  return -1;
}

bool parse_count(const std::string &text, long max, long *out)
{
  char *end = nullptr;
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v < 0 || v > max) return false;
  *out = v;
  return true;
}

// Everything the program hands to the driver lives here, mapped as the
// caller's memory.
struct user_area {
  video_capability cap;
  video_tuner tuner;
  video_audio audio;
  u32 freq;
  unsigned char rds[256];
};

struct session {
  const char *prog;
  FILE *out;
  FILE *err;
  kh_loaded *m;
  int minor;
  int band;  // 0 FM, 1 AM: the module starts on FM
  user_area *u;
  std::string text;  // the current command's report, written when it ends
};

// Appends to the command's report, however long the module's texts are.
[[gnu::format(printf, 2, 3)]] void say(session *s, const char *fmt, ...)
{
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n > 0) {
    size_t at = s->text.size();
    s->text.resize(at + static_cast<size_t>(n) + 1);
    vsnprintf(&s->text[at], static_cast<size_t>(n) + 1, fmt, again);
    s->text.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

std::string radioctl_usage(const char *prog, bool brief = false)
{
  int n = snprintf(nullptr, 0, usage_text, prog, prog);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  snprintf(text.data(), text.size() + 1, usage_text, prog, prog);
  if (brief) {
    size_t second = text.find('\n', text.find('\n') + 1);
    text.erase(second + 1);
  }
  return text;
}

int fail(session *s, const std::string &what, int r)
{
  fprintf(s->err, "%s: %s: %s\n", s->prog, what.c_str(), strerror(-r));
  return 1;
}

int do_info(session *s, const command &)
{
  const char *desc = kh_modinfo(s->m, "description");
  const char *ver = kh_modinfo(s->m, "kernel_version");
  const char *io = kh_modinfo(s->m, "parm_desc_io");
  say(s,
      "module: %s\ndescription: %s\nkernel version: %s\n"
      "parameter io: %s\n",
      s->m->name.c_str(), desc ? desc : "-", ver ? ver : "-", io ? io : "-");
  return 0;
}

int do_caps(session *s, const command &c)
{
  int r = kh_v4l_ioctl(s->minor, VIDIOCGCAP, &s->u->cap);
  if (r) return fail(s, c.name, r);
  const video_capability &v = s->u->cap;
  say(s, "name: %.32s\ntype: %d%s\nchannels: %d\naudios: %d\n", v.name, v.type,
      v.type & VID_TYPE_TUNER ? " (tuner)" : "", v.channels, v.audios);
  return 0;
}

int do_band(session *s, const command &c)
{
  int band;
  if (c.arg == "fm") {
    band = 0;
  } else if (c.arg == "am") {
    band = 1;
  } else {
    fprintf(s->err, "%s: band: '%s' is neither fm nor am\n", s->prog,
            c.arg.c_str());
    return 1;
  }
  memset(&s->u->tuner, 0, sizeof s->u->tuner);
  s->u->tuner.tuner = band;
  int r = kh_v4l_ioctl(s->minor, VIDIOCSTUNER, &s->u->tuner);
  if (r) return fail(s, c.name + " " + c.arg, r);
  s->band = band;
  return 0;
}

int do_tune(session *s, const command &c)
{
  unsigned long f;
  if (radioctl_parse_freq(c.arg.c_str(), s->band, &f) != 0 ||
      f > 0xFFFFFFFFul) {
    fprintf(s->err, "%s: tune: '%s' is no frequency in %s\n", s->prog,
            c.arg.c_str(), s->band ? "kHz" : "MHz");
    return 1;
  }
  s->u->freq = static_cast<u32>(f);
  int r = kh_v4l_ioctl(s->minor, VIDIOCSFREQ, &s->u->freq);
  if (r) return fail(s, c.name + " " + c.arg, r);
  return 0;
}

int do_show(session *s, const command &c)
{
  user_area *u = s->u;
  int r = kh_v4l_ioctl(s->minor, VIDIOCGFREQ, &u->freq);
  if (r) return fail(s, c.name, r);
  memset(&u->tuner, 0, sizeof u->tuner);
  u->tuner.tuner = s->band;
  if ((r = kh_v4l_ioctl(s->minor, VIDIOCGTUNER, &u->tuner)) != 0)
    return fail(s, c.name, r);
  if ((r = kh_v4l_ioctl(s->minor, VIDIOCGAUDIO, &u->audio)) != 0)
    return fail(s, c.name, r);
  u32 fl = u->tuner.flags;
  say(s,
      "band: %s\nfrequency: %s\nsignal: %u\nstereo: %s\nrds: %s\n"
      "mbs: %s\naudio: %s\n",
      s->band ? "AM" : "FM", radioctl_format_freq(s->band, u->freq).c_str(),
      u->tuner.signal, fl & VIDEO_TUNER_STEREO_ON ? "yes" : "no",
      fl & VIDEO_TUNER_RDS_ON ? "yes" : "no",
      fl & VIDEO_TUNER_MBS_ON ? "yes" : "no", u->audio.volume ? "on" : "off");
  return 0;
}

int do_audio(session *s, const command &c)
{
  memset(&s->u->audio, 0, sizeof s->u->audio);
  bool mute = c.name == "mute";
  s->u->audio.volume = mute ? 0 : 0xFFFF;
  s->u->audio.flags = mute ? VIDEO_AUDIO_MUTE : 0;
  int r = kh_v4l_ioctl(s->minor, VIDIOCSAUDIO, &s->u->audio);
  if (r) return fail(s, c.name, r);
  return 0;
}

// Reads until COUNT bytes came or the wait is over.  A signal at the end
// of the wait ends the blocking read under way: with -EINTR when no byte
// came, else with the bytes, and the deadline then ends the loop.
int do_rds(session *s, const command &c)
{
  long want;
  if (!parse_count(c.arg, rds_max, &want)) {
    fprintf(s->err, "%s: rds: '%s' is no count (0-%d)\n", s->prog,
            c.arg.c_str(), rds_max);
    return 1;
  }
  std::vector<unsigned char> got;
  unsigned long deadline = jiffies + rds_wait_ticks;
  kh_signal_at(deadline);
  while (static_cast<long>(got.size()) < want &&
         static_cast<long>(jiffies - deadline) < 0) {
    unsigned long ask = static_cast<unsigned long>(want) - got.size();
    if (ask > sizeof s->u->rds) ask = sizeof s->u->rds;
    long n = kh_v4l_read(s->minor, s->u->rds, ask, 0);
    if (n == -EINTR) break;
    if (n < 0) {
      kh_signal_at(0);
      return fail(s, c.name, static_cast<int>(n));
    }
    if (n == 0) break;  // the device has no more to give
    got.insert(got.end(), s->u->rds, s->u->rds + n);
  }
  kh_signal_at(0);
  kh_signal_deliver();
  say(s, "rds: %zu bytes\n", got.size());
  s->text += radioctl_hexdump(got.data(), got.size());
  return 0;
}

int do_wait(session *s, const command &c)
{
  long secs;
  if (!parse_count(c.arg, 3600, &secs)) {
    fprintf(s->err, "%s: wait: '%s' is no number of seconds (0-3600)\n",
            s->prog, c.arg.c_str());
    return 1;
  }
  kh_clock_step(static_cast<unsigned long>(secs) * HZ);
  return 0;
}

int run(session *s, const command &c)
{
  static const struct {
    const char *name;
    int (*fn)(session *, const command &);
  } table[] = {{"info", do_info},    {"caps", do_caps}, {"band", do_band},
               {"tune", do_tune},    {"show", do_show}, {"mute", do_audio},
               {"unmute", do_audio}, {"rds", do_rds},   {"wait", do_wait}};
  for (auto &t : table)
    if (c.name == t.name) return t.fn(s, c);
  return 1;
}

// The whole station list: 0, or -1 with the reason in *why.  A directory
// or an endless file is refused rather than taken as an empty or a
// truncated list.
int read_stations(const char *path, std::string *text, std::string *why)
{
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = strerror(errno);
    return -1;
  }
  char buf[65536];
  int r = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = strerror(errno);
      r = -1;
      break;
    }
    if (n == 0) break;
    if (text->size() + static_cast<size_t>(n) > stations_max) {
      *why = "larger than " + std::to_string(stations_max) + " bytes";
      r = -1;
      break;
    }
    text->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return r;
}

// What the command line asks for.
struct options {
  const char *prog;
  const char *module;  // the module's path or bare name
  const char *stations_path = nullptr;
  unsigned long port = 0x330;
  bool kernel_log = false;
  std::vector<std::string> params;  // NAME=VALUE, for the loader
  std::vector<command> commands;
};

// The commands after the options and parameters, each with its argument,
// into o->commands.  0, or 1 after a message on err.
int read_commands(int argc, char **argv, int i, options *o, FILE *err)
{
  for (; i < argc && strchr(argv[i], '='); i++) o->params.push_back(argv[i]);
  while (i < argc) {
    command c{argv[i++], ""};
    int args = command_args(c.name);
    if (args < 0) {
      fprintf(err, "%s: unknown command '%s'\n", o->prog, c.name.c_str());
      return 1;
    }
    if (args == 1) {
      if (i >= argc) {
        fprintf(err, "%s: %s needs an argument\n", o->prog, c.name.c_str());
        return 1;
      }
      c.arg = argv[i++];
    }
    o->commands.push_back(c);
  }
  if (o->commands.empty()) {
    fputs(radioctl_usage(o->prog).c_str(), err);
    return 1;
  }
  return 0;
}

// The whole command line into *o, whose prog and module are set.  -1 when
// the run goes on; else the exit status: 0 after --help or --version on
// out, 1 after a message on err.
int read_options(int argc, char **argv, options *o, FILE *out, FILE *err)
{
  const char *prog = o->prog;
  static const struct option longopts[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  int opt;
  optind = 1;
  opterr = 0;
  while ((opt = getopt_long(argc, argv, "+:hks:m:c:", longopts, nullptr)) !=
         -1) {
    switch (opt) {
      case 'h':
        return kh_tool_write(out, radioctl_usage(prog), prog, err);
      case 'V':
        return kh_tool_write(
            out,
            std::string(prog) + " (quellar-tools) " + RADIOCTL_VERSION "\n",
            prog, err);
      case 'k':
        o->kernel_log = true;
        break;
      case 's':
        o->stations_path = optarg;
        break;
      case 'm':
        o->module = optarg;
        break;
      case 'c': {
        char *end = nullptr;
        errno = 0;
        o->port = strtoul(optarg, &end, 0);
        if (!*optarg || *end || errno || o->port > 0xFFFE) {
          fprintf(err, "%s: -c: '%s' is no port\n", prog, optarg);
          return 1;
        }
        break;
      }
      default:
        return kh_tool_bad_option(opt, argv, prog, radioctl_usage(prog, true),
                                  err);
    }
  }
  return read_commands(argc, argv, optind, o, err) != 0 ? 1 : -1;
}

// The simulated card at o's port, with the stations of o's list.  0, or 1
// after a message on err; the card is attached only on success.
int card_setup(simcard *card, const options &o, FILE *err)
{
  card->base = static_cast<unsigned short>(o.port);
  card->logging = false;
  if (o.stations_path) {
    std::string text, why;
    if (read_stations(o.stations_path, &text, &why) != 0 ||
        stations_parse(text, &card->stations, &why) != 0) {
      fprintf(err, "%s: %s: %s\n", o.prog, o.stations_path, why.c_str());
      return 1;
    }
  }
  if (simcard_attach(card) != 0) {
    fprintf(err, "%s: ports of 0x%lx are taken\n", o.prog, o.port);
    return 1;
  }
  return 0;
}

// Unloads s's module.  0, or 1 after a message on s->err.
int radio_unload(session *s)
{
  std::string why;
  if (kh_module_unload(s->m, &why) != 0 || !why.empty()) {
    fprintf(s->err, "%s: unloading: %s\n", s->prog, why.c_str());
    return 1;
  }
  return 0;
}

// Loads o's module with o's parameters and opens its radio device, into
// s->m and s->minor.  0, or 1 after a message on s->err, with the module
// unloaded again if it was loaded.
int radio_open(session *s, const options &o)
{
  std::string why;
  int r = kh_module_load(kh_module_path(o.module), o.params, &s->m, &why);
  if (r != 0) {
    fprintf(s->err, "%s: cannot load %s: %s\n", s->prog, o.module, why.c_str());
    return 1;
  }
  s->minor = kh_v4l_minor("Cadet radio");
  if (s->minor < 0) {
    fprintf(s->err, "%s: the module registered no radio device\n", s->prog);
  } else if ((r = kh_v4l_open(s->minor, 0)) != 0) {
    fail(s, "cannot open the radio", r);
  } else {
    return 0;
  }
  radio_unload(s);
  return 1;
}

// Runs the commands in order.  Each command's report goes out when it
// ends, so that a lost line stops the run as a failed command does.
// 0 when every command ran and its report was written, else 1.
int run_commands(session *s, const std::vector<command> &commands)
{
  for (const command &c : commands) {
    s->text.clear();
    int failed = run(s, c);
    if (kh_tool_write(s->out, s->text, s->prog, s->err) != 0 || failed)
      return 1;
  }
  return 0;
}

}  // namespace

int radioctl_parse_freq(const char *text, int band, unsigned long *out)
{
  const char *p = text;
  unsigned long whole = 0, frac = 0;
  int digits = 0, decimals = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) {
    whole = whole * 10 + static_cast<unsigned long>(*p - '0');
    if (whole > 1000000) return -1;
  }
  if (*p == '.' && band == 0) {
    for (p++; *p >= '0' && *p <= '9' && decimals < 3; p++, decimals++)
      frac = frac * 10 + static_cast<unsigned long>(*p - '0');
    if (decimals == 0) return -1;
  }
  if (digits == 0 || *p) return -1;
  if (band == 1) {
    *out = whole * 16;
    return 0;
  }
  for (; decimals < 3; decimals++) frac *= 10;
  unsigned long khz = whole * 1000 + frac;
  *out = (khz * 16 + 500) / 1000;
  return 0;
}

std::string radioctl_format_freq(int band, unsigned long freq)
{
  char buf[64];
  if (band == 1) {
    snprintf(buf, sizeof buf, "%lu kHz", freq / 16);
  } else {
    unsigned long khz = freq * 1000 / 16;
    snprintf(buf, sizeof buf, "%lu.%03lu MHz", khz / 1000, khz % 1000);
  }
  return buf;
}

std::string radioctl_hexdump(const unsigned char *bytes, size_t n)
{
  std::string out;
  char buf[32];
  for (size_t at = 0; at < n; at += 16) {
    snprintf(buf, sizeof buf, "%04zx ", at);
    out += buf;
    std::string text;
    for (size_t i = at; i < at + 16; i++) {
      if (i < n) {
        snprintf(buf, sizeof buf, " %02x", bytes[i]);
        out += buf;
        text.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F
                           ? static_cast<char>(bytes[i])
                           : '.');
      } else {
        out += "   ";
      }
    }
    out += "  |" + text + "|\n";
  }
  return out;
}

int radioctl_main(int argc, char **argv, const char *module, FILE *out,
                  FILE *err)
{
  options o;
  o.prog = argc > 0 ? argv[0] : "radioctl";
  o.module = module;
  int done = read_options(argc, argv, &o, out, err);
  if (done >= 0) return done;

  simcard card;
  if (card_setup(&card, o, err) != 0) return 1;
  fflush(err);
  // Like a console: errors and worse always, everything with -k.
  kh_log_set_console(o.kernel_log ? 8 : 4, fileno(err));
  int status = 1;
  session s{o.prog, out, err, nullptr, -1, 0, new user_area{}, {}};
  kh_user_map(s.u, sizeof *s.u, true);
  if (radio_open(&s, o) == 0) {
    status = run_commands(&s, o.commands);
    kh_v4l_close(s.minor);
    if (radio_unload(&s) != 0) status = 1;
  }
  kh_user_unmap(s.u);
  delete s.u;
  simcard_detach(&card);
  return status;
}

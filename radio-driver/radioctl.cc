#include "radioctl.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <vector>

#include "kh/timer.h"
#include "kh/videodev.h"
#include "kh_clock.h"
#include "kh_loader.h"
#include "kh_log.h"
#include "kh_modinfo.h"
#include "kh_port.h"
#include "kh_tool.h"
#include "kh_user.h"
#include "kh_v4l.h"
#include "radioctl_args.h"
#include "radioctl_stations.h"
#include "simcard.h"

namespace {

const unsigned long rds_wait_ticks = 10 * HZ;
const int rds_max = 65536;

// Everything the program hands to the driver lives here, mapped as the
// caller's memory.
struct user_area {
  video_capability cap;
  video_tuner tuner;
  video_audio audio;
  u32 freq;
  unsigned char rds[256];
};

// Whether a card answers at the driver's port: found out the first time a
// command needs the card, and kept for the run.
enum card_state { CARD_UNKNOWN, CARD_ANSWERS, CARD_SILENT };

struct session {
  const char *prog = nullptr;
  FILE *out = nullptr;
  FILE *err = nullptr;
  kh_loaded *m = nullptr;
  int minor = -1;
  int band = 0;  // 0 FM, 1 AM: the module starts on FM
  card_state card = CARD_UNKNOWN;
  user_area *u = nullptr;
  std::string text;  // the current command's report, written when it ends
};

// A port that no card answers reads as all ones, and so the tuner word
// does: FM's 14-bit frequency field and AM's 15 bits, all ones, decode to
// these, which no tuning the driver accepts leaves behind.
const unsigned long silent_freq[2] = {
    (12500ul * ((1ul << 14) - 1) - 10700000ul) / 62500ul,
    ((1ul << 15) - 1 - 2010ul) * 16,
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

int fail(session *s, const std::string &what, int r)
{
  fprintf(s->err, "%s: %s: %s\n", s->prog, what.c_str(), strerror(-r));
  return 1;
}

// The base port the module asked for, as the host's port bookkeeping
// keeps it.  Returns -1 when the module asked for none.
long driver_port()
{
  for (const kh_region &r : kh_regions())
    if (r.name == "cadet") return static_cast<long>(r.first);
  return -1;
}

// Returns true when a card answers the driver.  Otherwise returns false
// after a message on s->err, naming command c and the port no card
// answers at.  The first call asks the driver for the frequency and the
// audio state, which leaves the card as it is.
bool card_answers(session *s, const radioctl_command &c)
{
  if (s->card == CARD_UNKNOWN) {
    user_area *u = s->u;
    int r = kh_v4l_ioctl(s->minor, VIDIOCGFREQ, &u->freq);
    if (r == 0) r = kh_v4l_ioctl(s->minor, VIDIOCGAUDIO, &u->audio);
    if (r != 0) {
      fail(s, c.name, r);
      return false;
    }
    bool silent = u->freq == silent_freq[s->band] &&
                  u->audio.volume == 0xFFFF &&
                  u->audio.mode == VIDEO_SOUND_MONO;
    s->card = silent ? CARD_SILENT : CARD_ANSWERS;
  }
  if (s->card == CARD_ANSWERS) return true;
  long port = driver_port();
  if (port < 0)
    fprintf(s->err, "%s: %s: no card answers the driver\n", s->prog,
            c.name.c_str());
  else
    fprintf(
        s->err,
        "%s: %s: no card answers at port 0x%lx (give the module the card's port: io=PORT)\n",
        s->prog, c.name.c_str(), static_cast<unsigned long>(port));
  return false;
}

int do_info(session *s, const radioctl_command &)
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

int do_caps(session *s, const radioctl_command &c)
{
  int r = kh_v4l_ioctl(s->minor, VIDIOCGCAP, &s->u->cap);
  if (r) return fail(s, c.name, r);
  const video_capability &v = s->u->cap;
  say(s, "name: %.32s\ntype: %d%s\nchannels: %d\naudios: %d\n", v.name, v.type,
      v.type & VID_TYPE_TUNER ? " (tuner)" : "", v.channels, v.audios);
  return 0;
}

int do_band(session *s, const radioctl_command &c)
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

int do_tune(session *s, const radioctl_command &c)
{
  unsigned long f;
  if (radioctl_parse_freq(c.arg.c_str(), s->band, &f) != 0 ||
      f > 0xFFFFFFFFul) {
    fprintf(s->err, "%s: tune: '%s' is no frequency in %s\n", s->prog,
            c.arg.c_str(), s->band ? "kHz" : "MHz");
    return 1;
  }
  if (!card_answers(s, c)) return 1;
  s->u->freq = static_cast<u32>(f);
  int r = kh_v4l_ioctl(s->minor, VIDIOCSFREQ, &s->u->freq);
  if (r) return fail(s, c.name + " " + c.arg, r);
  return 0;
}

int do_show(session *s, const radioctl_command &c)
{
  if (!card_answers(s, c)) return 1;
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
  // The driver tunes only within the band's range: a frequency read
  // outside it is none the driver set.
  bool tuned = u->freq >= u->tuner.rangelow && u->freq <= u->tuner.rangehigh;
  say(s,
      "band: %s\nfrequency: %s\nsignal: %u\nstereo: %s\nrds: %s\n"
      "mbs: %s\naudio: %s\n",
      s->band ? "AM" : "FM",
      tuned ? radioctl_format_freq(s->band, u->freq).c_str() : "not set",
      u->tuner.signal, fl & VIDEO_TUNER_STEREO_ON ? "yes" : "no",
      fl & VIDEO_TUNER_RDS_ON ? "yes" : "no",
      fl & VIDEO_TUNER_MBS_ON ? "yes" : "no", u->audio.volume ? "on" : "off");
  return 0;
}

int do_audio(session *s, const radioctl_command &c)
{
  if (!card_answers(s, c)) return 1;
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
int do_rds(session *s, const radioctl_command &c)
{
  long want;
  if (!radioctl_parse_count(c.arg, rds_max, &want)) {
    fprintf(s->err, "%s: rds: '%s' is no count (0-%d)\n", s->prog,
            c.arg.c_str(), rds_max);
    return 1;
  }
  if (!card_answers(s, c)) return 1;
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

int do_wait(session *s, const radioctl_command &c)
{
  long secs;
  if (!radioctl_parse_count(c.arg, 3600, &secs)) {
    fprintf(s->err, "%s: wait: '%s' is no number of seconds (0-3600)\n",
            s->prog, c.arg.c_str());
    return 1;
  }
  kh_clock_step(static_cast<unsigned long>(secs) * HZ);
  return 0;
}

int run(session *s, const radioctl_command &c)
{
  static const struct {
    const char *name;
    int (*fn)(session *, const radioctl_command &);
  } table[] = {{"info", do_info},    {"caps", do_caps}, {"band", do_band},
               {"tune", do_tune},    {"show", do_show}, {"mute", do_audio},
               {"unmute", do_audio}, {"rds", do_rds},   {"wait", do_wait}};
  for (auto &t : table)
    if (c.name == t.name) return t.fn(s, c);
  return 1;
}

// The simulated card at o's port, with the stations of o's list.  0, or 1
// after a message on err; the card is attached only on success.
int card_setup(simcard *card, const radioctl_options &o, FILE *err)
{
  card->base = static_cast<unsigned short>(o.port);
  card->logging = false;
  std::string why;
  if (o.stations_path &&
      radioctl_load_stations(o.stations_path, radioctl_stations_max,
                             &card->stations, &why) != 0) {
    fprintf(err, "%s: %s: %s\n", o.prog, o.stations_path, why.c_str());
    return 1;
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
int radio_open(session *s, const radioctl_options &o)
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
int run_commands(session *s, const std::vector<radioctl_command> &commands)
{
  for (const radioctl_command &c : commands) {
    s->text.clear();
    int failed = run(s, c);
    if (kh_tool_write(s->out, s->text, s->prog, s->err) != 0 || failed)
      return 1;
  }
  return 0;
}

}  // namespace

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
  radioctl_options o;
  if (argc > 0) o.prog = argv[0];
  o.module = module;
  int done = radioctl_read_options(argc, argv, &o, out, err);
  if (done >= 0) return done;

  simcard card;
  if (card_setup(&card, o, err) != 0) return 1;
  fflush(err);
  // Like a console: errors and worse always, everything with -k.
  kh_log_set_console(o.kernel_log ? 8 : 4, fileno(err));
  int status = 1;
  session s{
      .prog = o.prog, .out = out, .err = err, .u = new user_area{}, .text = {}};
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

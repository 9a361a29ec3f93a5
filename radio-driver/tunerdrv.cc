// The Video4Linux device: the module's parameter and information block,
// load and unload, the single open, close, and the control requests.
#include "tunerdrv.h"

#include "kh/io.h"
#include "kh/module.h"
#include "kh/printk.h"
#include "kh/types.h"
#include "kh/uaccess.h"
#include "kh/videodev.h"
#include "kh/wait.h"

constinit struct cadet_state cadet;

// The loader and the user know the parameter as io; it sets the state's
// field.  A reference bound at compile time, so the module needs no
// start-up code.
static int &io = cadet.io;
MODULE_PARM(io, "i")
MODULE_PARM_DESC(
    io,
    "I/O address of Cadet card (0x330,0x332,0x334,0x336,0x338,0x33a,0x33c,0x33e)")
MODULE_DESCRIPTION("A driver for the ADS Cadet AM/FM/RDS radio card.")
MODULE_KERNEL_VERSION("2.2.13")
EXPORT_NO_SYMBOLS

// The request codes callers compile in; a change of record layout would
// change them.
static_assert(VIDIOCGCAP == 0x803C7601);
static_assert(VIDIOCGTUNER == 0xC0347604);
static_assert(VIDIOCSTUNER == 0x40347605);
static_assert(VIDIOCGFREQ == 0x8004760E);
static_assert(VIDIOCSFREQ == 0x4004760F);
static_assert(VIDIOCGAUDIO == 0x80287610);
static_assert(VIDIOCSAUDIO == 0x40287611);

struct video_device cadet_radio = {
    .name = "Cadet radio",
    .type = VID_TYPE_TUNER,
    .hardware = VID_HARDWARE_CADET,
    .open = cadet_open,
    .close = cadet_close,
    .read = cadet_read,
    .write = NULL,
    .poll = NULL,
    .ioctl = cadet_ioctl,
    .mmap = NULL,
    .initialize = NULL,
    .priv = NULL,
    .busy = 0,
    .minor = 0,
};

enum {
  FM_LOW = 1400,    // 87.5 MHz in 1/16 MHz
  FM_HIGH = 1728,   // 108 MHz
  AM_LOW = 8320,    // 520 kHz in 1/16 kHz
  AM_HIGH = 26400,  // 1650 kHz
};

static void clear(void *p, unsigned long n)
{
  u8 *b = (u8 *)p;
  for (unsigned long i = 0; i < n; i++) b[i] = 0;
}

// Writes text with its terminating zero; the rest of the field is left.
static void put_name(char *field, const char *text)
{
  do *field++ = *text;
  while (*text++);
}

static int get_capability(void *arg)
{
  struct video_capability v;
  clear(&v, sizeof v);
  put_name(v.name, "ADS Cadet");
  v.type = VID_TYPE_TUNER;
  v.channels = 2;
  v.audios = 1;
  if (copy_to_user(arg, &v, sizeof v) != 0) return -EFAULT;
  return 0;
}

static const struct {
  const char *name;
  u32 low, high, flags;
} tuners[2] = {
    {"FM", FM_LOW, FM_HIGH, 0},
    {"AM", AM_LOW, AM_HIGH, VIDEO_TUNER_LOW},
};

static int get_tuner(void *arg)
{
  struct video_tuner v;
  if (copy_from_user(&v, arg, sizeof v) != 0) return -EFAULT;
  if ((unsigned int)v.tuner > 1) return -EINVAL;
  put_name(v.name, tuners[v.tuner].name);
  v.rangelow = tuners[v.tuner].low;
  v.rangehigh = tuners[v.tuner].high;
  v.flags = tuners[v.tuner].flags;
  v.mode = VIDEO_MODE_AUTO;
  v.signal = (u16)cadet.sigstrength;  // of the last tuning, whichever band
  if (v.tuner == 0) {
    if (cadet_getstereo() == 1) v.flags |= VIDEO_TUNER_STEREO_ON;
    v.flags |= (u32)cadet_getrds();
  }
  if (copy_to_user(arg, &v, sizeof v) != 0) return -EFAULT;
  return 0;
}

static int set_tuner(void *arg)
{
  struct video_tuner v;
  if (copy_from_user(&v, arg, sizeof v) != 0) return -EFAULT;
  if ((unsigned int)v.tuner > 1) return -EINVAL;
  cadet.curtuner = v.tuner;
  return 0;
}

static int get_freq(void *arg)
{
  u32 freq = (u32)cadet_getfreq();
  if (copy_to_user(arg, &freq, sizeof freq) != 0) return -EFAULT;
  return 0;
}

static int set_freq(void *arg)
{
  u32 freq;
  if (copy_from_user(&freq, arg, sizeof freq) != 0) return -EFAULT;
  if (cadet.curtuner == 0 && (freq < FM_LOW || freq > FM_HIGH)) return -EINVAL;
  if (cadet.curtuner == 1 && (freq < AM_LOW || freq > AM_HIGH)) return -EINVAL;
  cadet_setfreq((int)freq);
  return 0;
}

static int get_audio(void *arg)
{
  struct video_audio v;
  clear(&v, sizeof v);
  v.flags = VIDEO_AUDIO_MUTABLE | VIDEO_AUDIO_VOLUME;
  v.mode = cadet_getstereo() ? VIDEO_SOUND_STEREO : VIDEO_SOUND_MONO;
  v.volume = (u16)cadet_getvol();
  v.step = 0xFFFF;
  put_name(v.name, "Radio");
  if (copy_to_user(arg, &v, sizeof v) != 0) return -EFAULT;
  return 0;
}

// The switch is on or off: the volume write and then the mute write both
// reach the card, and the mute flag decides.
static int set_audio(void *arg)
{
  struct video_audio v;
  if (copy_from_user(&v, arg, sizeof v) != 0) return -EFAULT;
  if (v.audio != 0) return -EINVAL;
  cadet_setvol(v.volume);
  cadet_setvol((v.flags & VIDEO_AUDIO_MUTE) ? 0 : 0xFFFF);
  return 0;
}

int cadet_ioctl(struct video_device *dev, unsigned int cmd, void *arg)
{
  (void)dev;
  switch (cmd) {
    case VIDIOCGCAP:
      return get_capability(arg);
    case VIDIOCGTUNER:
      return get_tuner(arg);
    case VIDIOCSTUNER:
      return set_tuner(arg);
    case VIDIOCGFREQ:
      return get_freq(arg);
    case VIDIOCSFREQ:
      return set_freq(arg);
    case VIDIOCGAUDIO:
      return get_audio(arg);
    case VIDIOCSAUDIO:
      return set_audio(arg);
    default:
      return -ENOIOCTLCMD;
  }
}

int cadet_open(struct video_device *dev, int mode)
{
  (void)dev;
  (void)mode;
  if (cadet.users) return -EBUSY;
  cadet.users++;
  MOD_INC_USE_COUNT;
  init_waitqueue(&cadet.readq);
  return 0;
}

void cadet_close(struct video_device *dev)
{
  (void)dev;
  if (cadet.rdsstat == 1) {
    del_timer(&cadet.readtimer);
    cadet.rdsstat = 0;
  }
  cadet.users--;
  MOD_DEC_USE_COUNT;
}

int init_module(void)
{
  if (cadet.io == -1) {
    printk(KERN_ERR "You must set an I/O address with io=0x???\n");
    return -EINVAL;
  }
  if (video_register_device(&cadet_radio, VFL_TYPE_RADIO) == -1) return -EINVAL;
  request_region(cadet.io, 2, "cadet");
  printk(KERN_INFO "ADS Cadet Radio Card at 0x%x\n", cadet.io);
  return 0;
}

void cleanup_module(void)
{
  video_unregister_device(&cadet_radio);
  release_region(cadet.io, 2);
}

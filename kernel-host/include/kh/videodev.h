// Video4Linux (version 1) as a radio driver meets it: the device record it
// registers, the records its control requests exchange, their flags and
// request codes.  Layouts are the published ones for a 32-bit host; the
// static_asserts pin them, since callers exchange them as raw bytes.
#ifndef KH_VIDEODEV_H
#define KH_VIDEODEV_H

#include "kh/ioctl.h"
#include "kh/types.h"

typedef u16 __u16;
typedef u32 __u32;

enum {
  VFL_TYPE_GRABBER = 0,
  VFL_TYPE_VBI = 1,
  VFL_TYPE_RADIO = 2,
};

enum {
  VID_TYPE_TUNER = 2,
  VID_HARDWARE_CADET = 21,
};

enum {
  VIDEO_TUNER_LOW = 8,  // frequencies in 1/16 kHz rather than 1/16 MHz
  VIDEO_TUNER_STEREO_ON = 0x80,
  VIDEO_TUNER_RDS_ON = 0x100,
  VIDEO_TUNER_MBS_ON = 0x200,
  VIDEO_MODE_AUTO = 3,
};

enum {
  VIDEO_AUDIO_MUTE = 1,
  VIDEO_AUDIO_MUTABLE = 2,
  VIDEO_AUDIO_VOLUME = 4,
  VIDEO_SOUND_MONO = 1,
  VIDEO_SOUND_STEREO = 2,
};

struct video_device {
  char name[32];
  int type;
  int hardware;
  int (*open)(struct video_device *, int mode);
  void (*close)(struct video_device *);
  long (*read)(struct video_device *, char *buf, unsigned long count,
               int noblock);
  long (*write)(struct video_device *, const char *buf, unsigned long count,
                int noblock);
  unsigned int (*poll)(struct video_device *, void *file, void *wait);
  int (*ioctl)(struct video_device *, unsigned int cmd, void *arg);
  int (*mmap)(struct video_device *, const char *adr, unsigned long size);
  int (*initialize)(struct video_device *);
  void *priv;
  int busy;
  int minor;
};

struct video_capability {
  char name[32];
  int type;
  int channels;
  int audios;
  int maxwidth;
  int maxheight;
  int minwidth;
  int minheight;
};

struct video_tuner {
  int tuner;
  char name[32];
  __u32 rangelow;
  __u32 rangehigh;
  __u32 flags;
  __u16 mode;
  __u16 signal;
};

struct video_audio {
  int audio;
  __u16 volume;
  __u16 bass;
  __u16 treble;
  __u32 flags;
  char name[16];
  __u16 mode;
  __u16 balance;
  __u16 step;
};

static_assert(sizeof(struct video_capability) == 60);
static_assert(__builtin_offsetof(struct video_capability, type) == 32);
static_assert(__builtin_offsetof(struct video_capability, minheight) == 56);
static_assert(sizeof(struct video_tuner) == 52);
static_assert(__builtin_offsetof(struct video_tuner, name) == 4);
static_assert(__builtin_offsetof(struct video_tuner, rangelow) == 36);
static_assert(__builtin_offsetof(struct video_tuner, rangehigh) == 40);
static_assert(__builtin_offsetof(struct video_tuner, flags) == 44);
static_assert(__builtin_offsetof(struct video_tuner, mode) == 48);
static_assert(__builtin_offsetof(struct video_tuner, signal) == 50);
static_assert(sizeof(struct video_audio) == 40);
static_assert(__builtin_offsetof(struct video_audio, volume) == 4);
static_assert(__builtin_offsetof(struct video_audio, flags) == 12);
static_assert(__builtin_offsetof(struct video_audio, name) == 16);
static_assert(__builtin_offsetof(struct video_audio, mode) == 32);
static_assert(__builtin_offsetof(struct video_audio, balance) == 34);
static_assert(__builtin_offsetof(struct video_audio, step) == 36);

// The frequency travels as one unsigned 32-bit value.
#define VIDIOCGCAP _IOR('v', 1, struct video_capability)
#define VIDIOCGTUNER _IOWR('v', 4, struct video_tuner)
#define VIDIOCSTUNER _IOW('v', 5, struct video_tuner)
#define VIDIOCGFREQ _IOR('v', 14, __u32)
#define VIDIOCSFREQ _IOW('v', 15, __u32)
#define VIDIOCGAUDIO _IOR('v', 16, struct video_audio)
#define VIDIOCSAUDIO _IOW('v', 17, struct video_audio)

extern "C" {

// Registers the record as a device of the given type and gives it a
// minor number.  0, or -1 when the host refuses (no room, unknown type, or
// a refusal a test asked for).  From then on the host may call its
// operations.
int video_register_device(struct video_device *vfd, int type);

// Removes the record; the host calls none of its operations afterwards.
void video_unregister_device(struct video_device *vfd);

}  // extern "C"

#endif

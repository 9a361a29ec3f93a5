// tunerdrv: the ADS Cadet AM/FM/RDS card as a Video4Linux radio device.
//
// The card sits behind two ports: the index port io selects a register,
// the data port io + 1 reaches it.  Register 7 is the tuner (serial clock,
// data and the audio switch), 3 the RDS status, and index 0x80 the RDS
// byte stream.  Process-context register sequences hold the busy counter
// cadet.lock so that the RDS poller, a timer callback, never splits one.
//
// Module code: sees only kernel-host headers.  The state is the module's
// own static data; it is declared here so that tests linked with the
// module can set it up and look at it.
#ifndef RADIO_DRIVER_TUNERDRV_H
#define RADIO_DRIVER_TUNERDRV_H

#include "kh/timer.h"
#include "kh/types.h"
#include "kh/videodev.h"
#include "kh/wait.h"

// The driver's state, all of it static: one card per loaded module, and
// nothing is allocated.  One record, so that every use in the driver's
// units reads as the driver's own (cadet.rdsin), never as a bare word.
struct cadet_state {
  // The base port: the module parameter "io".
  int io = 0x330;

  // Tuning.
  int curtuner = 0;     // 0 FM, 1 AM
  int tunestat = 0;     // AND of the clocked status reads of the last read
  int sigstrength = 0;  // strength of the last tuning, 0 when it failed
  int lock = 0;         // above 0 while a register sequence runs
  struct timer_list tunertimer = {};
  struct wait_queue *tunerq = NULL;

  // RDS: a 256-byte ring that holds at most 255 unread bytes.
  u8 rdsbuf[256] = {};
  u8 rdsin = 0;    // written by the poller only
  u8 rdsout = 0;   // written by the read only
  u8 rdsstat = 0;  // 1 while the poller runs
  struct timer_list rdstimer = {}, readtimer = {};
  struct wait_queue *rdsq = NULL, *readq = NULL;

  // The device: 1 while open, else 0.
  int users = 0;
};

// Set up by the compiler: the module runs no start-up code.
extern constinit struct cadet_state cadet;

// Signal strength by band and attempt level.
extern const u16 cadet_sigtable[2][4];
extern struct video_device cadet_radio;

// Tuner word and audio switch (process context; each holds cadet.lock).
int cadet_gettune(void);       // the 25-bit word as read; sets tunestat
void cadet_settune(u32 word);  // shifts bits 24..0 to the tuner
int cadet_getfreq(void);       // the word decoded for the current band
void cadet_setfreq(int freq);  // four attempts; sets sigstrength
int cadet_getstereo(void);     // 1 stereo, 0 mono (always 0 on AM)
int cadet_getvol(void);        // 0xFFFF audio on, 0 off
void cadet_setvol(int vol);    // on when vol > 0, else off

// The band encodings on their own: a frequency in interface units to the
// word's frequency part, and a word read back to interface units.
u32 cadet_encode(int band, int freq);
int cadet_decode(int band, u32 word);

// Timer callbacks: cadet_wake(0) wakes cadet.tunerq, (1) cadet.rdsq;
// cadet_handler is the RDS poller, which re-arms itself every 5 ticks.
void cadet_wake(unsigned long which);
// Sleeps uninterruptibly on q for 10 ticks: arms timer to call
// cadet_wake(which), which must name q.
void cadet_wait(struct timer_list *timer, struct wait_queue **q,
                unsigned long which);
void cadet_handler(unsigned long unused);

// Returns the RDS stream flags (VIDEO_TUNER_RDS_ON, VIDEO_TUNER_MBS_ON)
// after a 10-tick wait.
int cadet_getrds(void);
// The read operation.  Returns the count of RDS bytes delivered; returns
// -EAGAIN on an empty ring without blocking, -EINTR when a signal ends a
// blocking read before any byte came, -EFAULT when the buffer cannot be
// written.
long cadet_read(struct video_device *dev, char *buf, unsigned long count,
                int nonblock);

// Device operations.  open returns 0; returns -EBUSY while the device is
// open.  ioctl returns 0; returns -EFAULT when the argument cannot be read
// or written, -EINVAL for a tuner, frequency or audio the card does not
// have, -ENOIOCTLCMD for a request it does not know.
int cadet_open(struct video_device *dev, int mode);
void cadet_close(struct video_device *dev);
int cadet_ioctl(struct video_device *dev, unsigned int cmd, void *arg);

#endif

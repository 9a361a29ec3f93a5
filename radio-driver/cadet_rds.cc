// RDS reception: the status query, the poller that moves the card's FIFO
// into the ring, and the read operation that takes bytes from the ring.
#include "kh/io.h"
#include "kh/printk.h"
#include "kh/sched.h"
#include "kh/timer.h"
#include "kh/uaccess.h"
#include "kh/wait.h"
#include "tunerdrv.h"

enum {
  RDS_STATUS = 3,
  RDS_DETECTED = 0x80,
  RDS_FIFO_OVERFLOW = 0x20,
  MBS_DETECTED = 0x10,
  RDS_DATA = 0x80,  // index; the index port then shows a waiting byte
  RDS_WAITING = 0x80,
  POLL_TICKS = 5,
  // At most a ring's worth a poll: more cannot be kept anyway, and a port
  // no card answers reads as a byte waiting for ever.
  POLL_MAX = 256,
};

int cadet_getrds(void)
{
  int flags = 0;

  // Clearing the detection bit starts a new detection.
  cadet.lock++;
  outb(RDS_STATUS, cadet.io);
  u8 v = inb(cadet.io + 1);
  outb(v & 0x7F, cadet.io + 1);
  cadet.lock--;

  cadet_wait(&cadet.rdstimer, &cadet.rdsq, 1);

  cadet.lock++;
  outb(RDS_STATUS, cadet.io);
  u8 r1 = inb(cadet.io + 1);
  u8 r2 = inb(cadet.io + 1);
  cadet.lock--;
  if (r1 & RDS_DETECTED) flags |= VIDEO_TUNER_RDS_ON;
  if (r2 & MBS_DETECTED) flags |= VIDEO_TUNER_MBS_ON;
  return flags;
}

static void arm_poller(void)
{
  init_timer(&cadet.readtimer);
  cadet.readtimer.expires = jiffies + POLL_TICKS;
  cadet.readtimer.function = cadet_handler;
  cadet.readtimer.data = 0;
  add_timer(&cadet.readtimer);
}

void cadet_handler(unsigned long unused)
{
  (void)unused;
  // A process-context sequence is under way: its index must stay
  // selected, so leave the card alone this time.
  if (cadet.lock == 0) {
    outb(RDS_STATUS, cadet.io);
    if (inb(cadet.io + 1) & RDS_FIFO_OVERFLOW)
      printk(KERN_CRIT "cadet: RDS fifo overflow\n");
    outb(RDS_DATA, cadet.io);
    for (int n = 0; n < POLL_MAX && (inb(cadet.io) & RDS_WAITING); n++) {
      cadet.rdsbuf[cadet.rdsin++] = inb(cadet.io + 1);
      if (cadet.rdsin == cadet.rdsout)
        printk(KERN_CRIT "cadet: RDS buffer overflow\n");
    }
  }
  if (cadet.rdsin != cadet.rdsout && waitqueue_active(&cadet.readq))
    wake_up_interruptible(&cadet.readq);
  arm_poller();
}

long cadet_read(struct video_device *dev, char *buf, unsigned long count,
                int nonblock)
{
  (void)dev;
  u8 staging[256];
  unsigned long i = 0;

  if (cadet.rdsstat == 0) {
    cadet.lock++;
    cadet.rdsstat = 1;
    outb(RDS_DATA, cadet.io);
    cadet.lock--;
    arm_poller();
  }
  if (cadet.rdsin == cadet.rdsout) {
    if (nonblock) return -EAGAIN;
    interruptible_sleep_on(&cadet.readq);
    init_waitqueue(&cadet.readq);
    // A signal with nothing to deliver is no end of file: the caller
    // retries or stops as it chooses.  Bytes that came meanwhile are
    // delivered, and the signal waits for the return.
    if (cadet.rdsin == cadet.rdsout && signal_pending(current)) return -EINTR;
  }
  // Bytes that arrive from here on wait for the next read.
  u8 end = cadet.rdsin;
  while (i < count && cadet.rdsout != end)
    staging[i++] = cadet.rdsbuf[cadet.rdsout++];
  if (copy_to_user(buf, staging, i) != 0) return -EFAULT;
  return (long)i;
}

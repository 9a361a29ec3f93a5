// RDS reception: the status query, the poller that moves the card's FIFO
// into the ring, and the read operation that takes bytes from the ring.
#include "kh/io.h"
#include "kh/printk.h"
#include "kh/sched.h"
#include "kh/timer.h"
#include "kh/uaccess.h"
#include "kh/wait.h"
#include "tunerdrv.h"

u8 rdsbuf[256];
u8 rdsin = 0;
u8 rdsout = 0;
u8 rdsstat = 0;
struct timer_list rdstimer, readtimer;
struct wait_queue *rdsq = NULL, *readq = NULL;

enum {
  RDS_STATUS = 3,
  RDS_DETECTED = 0x80,
  RDS_FIFO_OVERFLOW = 0x20,
  MBS_DETECTED = 0x10,
  RDS_DATA = 0x80,  // index; the index port then shows a waiting byte
  RDS_WAITING = 0x80,
  POLL_TICKS = 5,
};

int cadet_getrds(void)
{
  int flags = 0;

  // Clearing the detection bit starts a new detection.
  cadet_lock++;
  outb(RDS_STATUS, io);
  u8 v = inb(io + 1);
  outb(v & 0x7F, io + 1);
  cadet_lock--;

  cadet_wait(&rdstimer, &rdsq, 1);

  cadet_lock++;
  outb(RDS_STATUS, io);
  u8 r1 = inb(io + 1);
  u8 r2 = inb(io + 1);
  cadet_lock--;
  if (r1 & RDS_DETECTED) flags |= VIDEO_TUNER_RDS_ON;
  if (r2 & MBS_DETECTED) flags |= VIDEO_TUNER_MBS_ON;
  return flags;
}

static void arm_poller(void)
{
  init_timer(&readtimer);
  readtimer.expires = jiffies + POLL_TICKS;
  readtimer.function = cadet_handler;
  readtimer.data = 0;
  add_timer(&readtimer);
}

void cadet_handler(unsigned long unused)
{
  (void)unused;
  // A process-context sequence is under way: its index must stay
  // selected, so leave the card alone this time.
  if (cadet_lock == 0) {
    outb(RDS_STATUS, io);
    if (inb(io + 1) & RDS_FIFO_OVERFLOW)
      printk(KERN_CRIT "cadet: RDS fifo overflow\n");
    outb(RDS_DATA, io);
    while (inb(io) & RDS_WAITING) {
      rdsbuf[rdsin++] = inb(io + 1);
      if (rdsin == rdsout) printk(KERN_CRIT "cadet: RDS buffer overflow\n");
    }
  }
  if (rdsin != rdsout && waitqueue_active(&readq))
    wake_up_interruptible(&readq);
  arm_poller();
}

long cadet_read(struct video_device *dev, char *buf, unsigned long count,
                int nonblock)
{
  (void)dev;
  u8 staging[256];
  unsigned long i = 0;

  if (rdsstat == 0) {
    cadet_lock++;
    rdsstat = 1;
    outb(RDS_DATA, io);
    cadet_lock--;
    arm_poller();
  }
  if (rdsin == rdsout) {
    if (nonblock) return -EAGAIN;
    interruptible_sleep_on(&readq);
    init_waitqueue(&readq);
    // A signal with nothing to deliver is no end of file: the caller
    // retries or stops as it chooses.  Bytes that came meanwhile are
    // delivered, and the signal waits for the return.
    if (rdsin == rdsout && signal_pending(current)) return -EINTR;
  }
  // Bytes that arrive from here on wait for the next read.
  u8 end = rdsin;
  while (i < count && rdsout != end) staging[i++] = rdsbuf[rdsout++];
  if (copy_to_user(buf, staging, i) != 0) return -EFAULT;
  return (long)i;
}

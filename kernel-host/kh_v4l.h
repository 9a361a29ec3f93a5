// The Video4Linux side of the host: the records modules registered, and
// the calls a user program makes on a device node, passed on to the
// record's operations.  A node is named by its minor number; radio
// devices get 64, 65, ... in order of registration.
#ifndef KH_V4L_H
#define KH_V4L_H

struct video_device;

// Returns the minor of the registered device whose record is named name;
// returns -1 when there is none.
int kh_v4l_minor(const char *name);
// Returns the record registered under minor; returns null when there is
// none.
struct video_device *kh_v4l_device(int minor);
int kh_v4l_registered();

// Makes the next registration fail with -1 (a test's fault injection).
void kh_v4l_refuse_next();

// A user's calls.  Each returns what the operation returned, or -19 when no
// device has that minor, -9 when a call other than open comes while the
// node is not open, -22 when the record has no such operation.  A signal
// pending when the call returns is delivered then, as on the way back to
// user space.  The node counts as open after an open that returned 0 and
// until close; the record's own open decides whether a second open is
// refused.
int kh_v4l_open(int minor, int mode);
int kh_v4l_close(int minor);
long kh_v4l_read(int minor, void *buf, unsigned long count, int noblock);
int kh_v4l_ioctl(int minor, unsigned int cmd, void *arg);

void kh_v4l_reset();

#endif

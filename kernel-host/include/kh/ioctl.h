// Control request codes: direction, argument size, type letter and number
// packed into 32 bits.
#ifndef KH_IOCTL_H
#define KH_IOCTL_H

enum {
  _IOC_NONE = 0,
  _IOC_WRITE = 1,  // caller to driver
  _IOC_READ = 2,   // driver to caller
};

constexpr unsigned int _IOC(unsigned int dir, unsigned int type,
                            unsigned int nr, unsigned int size)
{
  return dir << 30 | size << 16 | type << 8 | nr;
}

#define _IO(type, nr) _IOC(_IOC_NONE, (type), (nr), 0)
#define _IOR(type, nr, rec) _IOC(_IOC_READ, (type), (nr), sizeof(rec))
#define _IOW(type, nr, rec) _IOC(_IOC_WRITE, (type), (nr), sizeof(rec))
#define _IOWR(type, nr, rec) \
  _IOC(_IOC_READ | _IOC_WRITE, (type), (nr), sizeof(rec))

#endif

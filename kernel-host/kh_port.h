// The port space behind kh_io.h: simulated devices attach to a range of
// ports and answer inb/outb there; request_region calls are kept so tests
// can see who claimed what.
#ifndef KH_PORT_H
#define KH_PORT_H

#include <string>
#include <vector>

struct kh_port_device {
  unsigned short first;
  unsigned short count;
  void *ctx;
  unsigned char (*in)(void *ctx, unsigned short offset);
  void (*out)(void *ctx, unsigned short offset, unsigned char value);
};

// Attaches a device (the record must outlive its attachment).  Returns 0,
// or -1 when its range overlaps an attached device.
int kh_port_attach(const kh_port_device *dev);
void kh_port_detach(const kh_port_device *dev);

struct kh_region {
  unsigned long first;
  unsigned long count;
  std::string name;
};

// Every range requested and not yet released, in order of request.
const std::vector<kh_region> &kh_regions();

// Accesses to ports no device answers, counted since the last reset.
unsigned long kh_port_unclaimed();

// Detaches every device and forgets every region.
void kh_port_reset();

#endif

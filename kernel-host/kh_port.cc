/*
 * Passes byte reads and writes to the attached device that covers the port, and keeps a separate
 * list of requested regions. The two lists do not affect each other: a port answers without a
 * region, and a region needs no device. An access steps the clock first and then searches the
 * devices, counting as unclaimed when none matches.
 */
#include "kh_port.h"

#include <algorithm>

#include "kh/io.h"
#include "kh_clock.h"

namespace {

std::vector<const kh_port_device *> devices;
std::vector<kh_region> regions;
unsigned long unclaimed;

const kh_port_device *device_at(unsigned short port)
{
  // With first 0x330 and count 2, port 0x331 matches as offset 1 and 0x332 does not.
  for (const kh_port_device *d : devices)
    if (port >= d->first && port - d->first < d->count) return d;
  return nullptr;
}

}  // namespace

extern "C" {

void outb(unsigned char value, unsigned short port)
{
  kh_clock_port_step();
  if (const kh_port_device *d = device_at(port))
    d->out(d->ctx, port - d->first, value);
  else
    unclaimed++;
}

unsigned char inb(unsigned short port)
{
  kh_clock_port_step();
  if (const kh_port_device *d = device_at(port))
    return d->in(d->ctx, port - d->first);
  unclaimed++;
  return 0xFF;
}

void request_region(unsigned long first, unsigned long count, const char *name)
{
  regions.push_back({first, count, name ? name : ""});
}

void release_region(unsigned long first, unsigned long count)
{
  // Both start and count must be equal, so part of a range cannot be released. Of equal entries
  // the oldest goes first.
  auto it = std::find_if(regions.begin(), regions.end(), [&](auto &r) {
    return r.first == first && r.count == count;
  });
  if (it == regions.end()) {
    kh_host_fault("release_region of a range never requested");
    return;
  }
  regions.erase(it);
}

}  // extern "C"

int kh_port_attach(const kh_port_device *dev)
{
  // Ranges exclude their end: 0x331 with 4 ports clashes with 0x330 and 2, while one starting at
  // 0x332 fits.
  for (const kh_port_device *d : devices)
    if (dev->first < d->first + d->count && d->first < dev->first + dev->count)
      return -1;
  devices.push_back(dev);
  return 0;
}

void kh_port_detach(const kh_port_device *dev)
{
  devices.erase(std::remove(devices.begin(), devices.end(), dev),
                devices.end());
}

const std::vector<kh_region> &kh_regions()
{
  return regions;
}
unsigned long kh_port_unclaimed()
{
  return unclaimed;
}

void kh_port_reset()
{
  devices.clear();
  regions.clear();
  unclaimed = 0;
}

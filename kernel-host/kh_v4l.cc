/*
 * Keeps a small table of registered radio devices and plays the user's part in calling their
 * operations. Registration fills a free slot and also adds the record to the host's registry;
 * lookups go through node_of, which checks that registry again before a record is used. The user
 * calls find the node, check that it is open where needed, run the operation and then deliver
 * pending signals.
 */
#include "kh_v4l.h"

#include <string.h>

#include <string>

#include "kh/videodev.h"
#include "kh_clock.h"
#include "kh_registry.h"

namespace {

const int radio_first_minor = 64;
const int max_devices = 8;
const char kind[] = "video";

struct node {
  video_device *vfd;
  int opens;
};

node nodes[max_devices];
bool refuse_next;

// Matches a registry record by its address, not by its contents.
bool same(void *record, const void *arg)
{
  return record == arg;
}

// A record the loader dropped (its module left it registered when it
// went) is gone too: its operations are no longer there to call.
node *node_of(int minor)
{
  // Minor 64 is slot 0 and 71 is slot 7; anything outside that range has no node.
  int i = minor - radio_first_minor;
  if (i < 0 || i >= max_devices || !nodes[i].vfd) return nullptr;
  if (!kh_registry_find(kind, same, nodes[i].vfd)) {
    nodes[i] = {nullptr, 0};
    return nullptr;
  }
  return &nodes[i];
}

// The argument is evaluated before the body runs, so an operation passed in has already returned
// when signals are delivered.
template <typename T>
T delivered(T result)
{
  kh_signal_deliver();
  return result;
}

}  // namespace

extern "C" {

int video_register_device(video_device *vfd, int type)
{
  if (refuse_next || type != VFL_TYPE_RADIO) {
    // Cleared on this path so that an armed refusal costs one registration, not all later ones.
    refuse_next = false;
    return -1;
  }
  for (int i = 0; i < max_devices; i++)
    if (!nodes[i].vfd) {
      // Runs before the slot is filled, so a failing initialize leaves neither a node nor a
      // registry entry behind.
      if (vfd->initialize && vfd->initialize(vfd) < 0) return -1;
      nodes[i] = {vfd, 0};
      vfd->minor = radio_first_minor + i;
      kh_registry_add(kind, vfd,
                      "radio \"" +
                          std::string(vfd->name, strnlen(vfd->name, 32)) +
                          "\" minor " + std::to_string(vfd->minor));
      return 0;
    }
  return -1;
}

void video_unregister_device(video_device *vfd)
{
  for (node &n : nodes)
    if (n.vfd == vfd) {
      n = {nullptr, 0};
      kh_registry_remove(kind, vfd);
    }
}

}  // extern "C"

int kh_v4l_minor(const char *name)
{
  // When two records share a name, the lowest minor wins. The node_of test comes first because it
  // guards the read of the slot's record.
  for (int i = 0; i < max_devices; i++)
    if (node_of(radio_first_minor + i) &&
        strncmp(nodes[i].vfd->name, name, 32) == 0)
      return radio_first_minor + i;
  return -1;
}

video_device *kh_v4l_device(int minor)
{
  node *n = node_of(minor);
  return n ? n->vfd : nullptr;
}

int kh_v4l_registered()
{
  int count = 0;
  for (int i = 0; i < max_devices; i++)
    count += node_of(radio_first_minor + i) != nullptr;
  return count;
}

void kh_v4l_refuse_next()
{
  refuse_next = true;
}

int kh_v4l_open(int minor, int mode)
{
  node *n = node_of(minor);
  if (!n) return delivered(-19);
  if (!n->vfd->open) return delivered(-22);
  int r = n->vfd->open(n->vfd, mode);
  // Opens are counted, not just flagged: after two successful opens, the node stays open until the
  // second close.
  if (r == 0) n->opens++;
  return delivered(r);
}

int kh_v4l_close(int minor)
{
  node *n = node_of(minor);
  if (!n) return delivered(-19);
  if (n->opens == 0) return delivered(-9);
  // Lowered before the record's close runs, and even when the record has none.
  n->opens--;
  if (n->vfd->close) n->vfd->close(n->vfd);
  return delivered(0);
}

long kh_v4l_read(int minor, void *buf, unsigned long count, int noblock)
{
  node *n = node_of(minor);
  if (!n) return delivered(-19L);
  if (n->opens == 0) return delivered(-9L);
  if (!n->vfd->read) return delivered(-22L);
  return delivered(
      n->vfd->read(n->vfd, static_cast<char *>(buf), count, noblock));
}

int kh_v4l_ioctl(int minor, unsigned int cmd, void *arg)
{
  node *n = node_of(minor);
  if (!n) return delivered(-19);
  if (n->opens == 0) return delivered(-9);
  if (!n->vfd->ioctl) return delivered(-22);
  return delivered(n->vfd->ioctl(n->vfd, cmd, arg));
}

void kh_v4l_reset()
{
  // Goes through the slots directly, removing registry entries without calling the records' close
  // operations.
  for (node &n : nodes)
    if (n.vfd) {
      kh_registry_remove(kind, n.vfd);
      n = {nullptr, 0};
    }
  refuse_next = false;
}

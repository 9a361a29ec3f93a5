/*
 * Keeps compressor records in the shared registry under one kind string, so the loader can see and
 * drop them like other registrations. Registering, removing and finding all work on that list; the
 * only state held here is a one-shot result for the next registration.
 */
#include "kh_isdn_ppp.h"

#include <string>

#include "kh_registry.h"

namespace {

int refuse_result = 0;

bool has_num(void *record, const void *num)
{
  return ((struct isdn_ppp_compressor *)record)->num == *(const int *)num;
}

}  // namespace

extern "C" int isdn_ppp_register_compressor(struct isdn_ppp_compressor *c)
{
  if (refuse_result != 0) {
    // Cleared before returning, so it hits one registration only. It is tested ahead of c, so even
    // a null record uses it up.
    int result = refuse_result;
    refuse_result = 0;
    return result;
  }
  if (c == nullptr) return -EINVAL;
  // One compressor per option type, as the layer negotiates by type.
  if (kh_isdn_ppp_find(c->num) != nullptr) return -EBUSY;
  kh_registry_add(KH_ISDN_PPP, c, "compressor " + std::to_string(c->num));
  return 0;
}

extern "C" int isdn_ppp_unregister_compressor(struct isdn_ppp_compressor *c)
{
  return kh_registry_remove(KH_ISDN_PPP, c) == 0 ? 0 : -EINVAL;
}

struct isdn_ppp_compressor *kh_isdn_ppp_find(int num)
{
  return (struct isdn_ppp_compressor *)kh_registry_find(KH_ISDN_PPP, has_num,
                                                        &num);
}

void kh_isdn_ppp_refuse_next(int result)
{
  refuse_result = result;
}

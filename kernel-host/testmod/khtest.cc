// A module that exercises the host: parameters, a registration, the use
// count through its states, and a refused load on request.
#include "kh/isdn_ppp.h"
#include "kh/module.h"
#include "kh/printk.h"
#include "kh/slab.h"

static int num = 99;
static int fail = 0;
static int scratch[4];
MODULE_PARM(num, "i");
MODULE_PARM(fail, "i");

static void *test_alloc(struct comp_options *)
{
  void *state = kmalloc(16, GFP_KERNEL);
  if (state != NULL) MOD_INC_USE_COUNT;
  return state;
}

static void test_free(void *state)
{
  kfree(state);
  MOD_DEC_USE_COUNT;
}

static struct isdn_ppp_compressor test_record = {
    .host_next = NULL,
    .host_prev = NULL,
    .num = 0,
    .alloc = test_alloc,
    .free = test_free,
    .init = NULL,
    .reset = NULL,
    .compress = NULL,
    .decompress = NULL,
    .incomp = NULL,
    .stat = NULL,
};

int init_module(void)
{
  for (int i = 0; i < 4; i++)  // a loop the compiler may turn into memset
    scratch[i] = 0;
  if (fail != 0) return fail;
  test_record.num = num;
  int r = isdn_ppp_register_compressor(&test_record);
  if (r == 0) printk(KERN_INFO "khtest: registered %d\n", num);
  return r;
}

void cleanup_module(void)
{
  isdn_ppp_unregister_compressor(&test_record);
  printk(KERN_INFO "khtest: gone\n");
}

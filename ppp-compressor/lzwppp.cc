// The compressor's state: negotiation, allocation and initialisation, the
// clear and the ratio test, the statistics, and the registration with the
// ISDN PPP layer.
#include "lzwppp.h"

#include "kh/module.h"
#include "kh/printk.h"
#include "kh/slab.h"
#include "kh/vmalloc.h"

static_assert(sizeof(struct dict_entry) == 8, "dict_entry is 8 bytes");

namespace {

// Dictionary size and character shift of the hash, by code width.  Each
// size is a prime (the secondary probe then visits every slot) above the
// width's largest code (so every code has its own entry as a code).
struct width_row {
  u32 hash_size;
  u8 hash_shift;
};
constexpr width_row htab[BSD_MAX_BITS - BSD_MIN_BITS + 1] = {
    {5003, 4}, {5003, 4},  {5003, 4},  {5003, 4},
    {9001, 5}, {18013, 6}, {35023, 7},
};

// A CCP option's fields, taken once: whether it is a BSD-Compress option
// of our version (its length, type and version tested in this order), and
// the code width it asks for.
struct bsd_option {
  bool ours;
  int bits;
};

struct bsd_option option_parse(const struct comp_options *options)
{
  const unsigned int byte = options->option_data[0];
  struct bsd_option o;
  o.ours = options->option_len == 1 && options->option_type == CCP_BSDCOMP &&
           (byte >> 5) == BSD_VERSION;
  o.bits = (int)(byte & 0x1f);
  return o;
}

}  // namespace

void bsd_clear(struct bsd_state *db)
{
  db->max_ent = BSD_FIRST - 1;
  db->code_bits = BSD_MIN_BITS;
  db->aged_out = 0;
  db->aged_in = 0;
  db->incomp_packets = 0;
  db->ratio = 0;
  db->checkpoint = BSD_CHECK_GAP;
  dict_index_clear(db->index);
}

int bsd_check(struct bsd_state *db)
{
  if (db->aged_in < db->checkpoint) return 0;
  if (db->aged_in >= 0x7fffff || db->aged_out >= 0x7fffff) {
    db->aged_in -= db->aged_in >> 2;
    db->aged_out -= db->aged_out >> 2;
  }
  db->checkpoint = db->aged_in + BSD_CHECK_GAP;
  if (db->max_ent < db->code_limit) return 0;
  u32 new_ratio = db->aged_in << 8;
  if (db->aged_out != 0) new_ratio /= db->aged_out;
  // Full, and compressing worse than at the last test (or expanding):
  // start over with an empty dictionary.
  if (new_ratio < db->ratio || new_ratio < 256) {
    bsd_clear(db);
    return 1;
  }
  db->ratio = new_ratio;
  return 0;
}

void bsd_stats(void *state, struct comp_stats *stats)
{
  struct bsd_state *db = (struct bsd_state *)state;
  stats->plain_bytes = db->plain_bytes;
  stats->plain_packets = db->plain_packets;
  stats->packed_bytes = db->packed_bytes;
  stats->packed_packets = db->packed_packets;
  stats->incomp_bytes = db->incomp_bytes;
  stats->incomp_packets = db->incomp_packets;
  stats->aged_in = db->aged_in;
  stats->aged_out = db->aged_out;
}

void bsd_reset(void *state, unsigned char id, unsigned char *data,
               unsigned int len, void *reset_params)
{
  (void)id;
  (void)data;
  (void)len;
  (void)reset_params;
  struct bsd_state *db = (struct bsd_state *)state;
  bsd_clear(db);
  db->seqno = 0;
}

void bsd_free(void *state)
{
  struct bsd_state *db = (struct bsd_state *)state;
  if (db == NULL) return;
  if (db->dict != NULL) {
    vfree(db->dict);
    db->dict = NULL;
  }
  if (db->lens != NULL) {
    vfree(db->lens);
    db->lens = NULL;
  }
  if (db->index != NULL) {
    vfree(db->index);
    db->index = NULL;
  }
  kfree(db);
  MOD_DEC_USE_COUNT;
}

void *bsd_alloc(struct comp_options *options)
{
  const struct bsd_option opt = option_parse(options);
  if (!opt.ours || opt.bits < BSD_MIN_BITS || opt.bits > BSD_MAX_BITS)
    return NULL;
  const width_row &row = htab[opt.bits - BSD_MIN_BITS];
  const u32 codes = 1u << opt.bits;
  struct bsd_state *db =
      (struct bsd_state *)kmalloc(sizeof(struct bsd_state), GFP_KERNEL);
  if (db == NULL) return NULL;
  *db = bsd_state{};
  db->transmit = options->direction_flags & COMP_TRANSMIT;
  // The receive side holds the dictionary and its lengths; the transmit
  // side keeps its strings in the index's table alone.
  if (!db->transmit) {
    db->dict =
        (struct dict_entry *)vmalloc(row.hash_size * sizeof(struct dict_entry));
    if (db->dict == NULL) goto free_state;
    db->lens = (u16 *)vmalloc(codes * sizeof(u16));
    if (db->lens == NULL) goto free_dict;
  }
  db->index = dict_index_alloc(opt.bits, row.hash_size, db->transmit != 0);
  if (db->index == NULL) goto free_lens;
  MOD_INC_USE_COUNT;
  db->hash_size = row.hash_size;
  db->hash_shift = row.hash_shift;
  db->code_limit = codes - 1;
  db->max_bits = (u8)opt.bits;
  return db;

free_lens:
  vfree(db->lens);
free_dict:
  vfree(db->dict);
free_state:
  kfree(db);
  return NULL;
}

int bsd_init(void *state, struct comp_options *options, int unit)
{
  struct bsd_state *db = (struct bsd_state *)state;
  if (db == NULL || options == NULL) {
    printk(KERN_ERR "isdn_bsd_init: [%d] ERR, state %lx data %lx\n", unit,
           (unsigned long)db, (unsigned long)options);
    return 0;
  }
  int receive = db->transmit == 0;
  const struct bsd_option opt = option_parse(options);
  if (!opt.ours || opt.bits != db->max_bits || (receive && db->lens == NULL)) {
    printk(KERN_ERR "isdn_bsd: %d %d %d %d %lx\n", options->option_len,
           options->option_type, (int)options->option_data[0], receive,
           (unsigned long)db->lens);
    return 0;
  }
  if (receive) {
    // Codes above 255 start at length 0, so that a walk through a code
    // not yet assigned ends at once instead of reading stale lengths.
    for (u32 i = 0; i <= db->code_limit; i++) db->lens[i] = i < 256 ? 1 : 0;
  }
  for (int i = (int)db->hash_size - 1; db->dict != NULL && i >= 0; i--) {
    db->dict[i].codem1 = BSD_EMPTY;
    db->dict[i].cptr = 0;
  }
  db->unit = (u8)unit;
  db->verbose = 1;
  bsd_reset(db, 0, NULL, 0, NULL);
  return 1;
}

struct isdn_ppp_compressor ippp_bsd_compress = {
    .host_next = NULL,
    .host_prev = NULL,
    .num = CCP_BSDCOMP,
    .alloc = bsd_alloc,
    .free = bsd_free,
    .init = bsd_init,
    .reset = bsd_reset,
    .compress = bsd_compress,
    .decompress = bsd_decompress,
    .incomp = bsd_incomp,
    .stat = bsd_stats,
};

int init_module(void)
{
  int r = isdn_ppp_register_compressor(&ippp_bsd_compress);
  if (r == 0) printk(KERN_INFO "PPP BSD Compression module registered\n");
  return r;
}

void cleanup_module(void)
{
  isdn_ppp_unregister_compressor(&ippp_bsd_compress);
}

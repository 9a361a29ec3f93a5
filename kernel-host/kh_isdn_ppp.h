// The host's ISDN PPP layer: the compressor records modules register.
#ifndef KH_ISDN_PPP_HOST_H
#define KH_ISDN_PPP_HOST_H

#include "kh/isdn_ppp.h"

#define KH_ISDN_PPP "isdn_ppp"

// Returns the compressor registered for a CCP option type; returns null
// when there is none.
struct isdn_ppp_compressor *kh_isdn_ppp_find(int num);

// Makes the next registration return result (a negated error number) and
// record nothing; 0 turns that off.  For tests of a refused load.
void kh_isdn_ppp_refuse_next(int result);

#endif

// A fresh simulated machine for the radio services: tick 0 and no timer,
// no device on a port and no region claimed, no caller memory mapped, no
// video device registered, an empty kernel log.  Tests start from it; a
// module still loaded keeps its own state.
#ifndef KH_MACHINE_H
#define KH_MACHINE_H

void kh_machine_reset();

#endif

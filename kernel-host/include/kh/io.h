// Port input and output and the port-range bookkeeping.
#ifndef KH_IO_H
#define KH_IO_H

extern "C" {

// One byte to or from an I/O port.  A port no device answers reads 0xFF
// and ignores writes.  Port access cannot fail.
void outb(unsigned char value, unsigned short port);
unsigned char inb(unsigned short port);

// Records that name owns ports first..first+count-1, and forgets it.
// Bookkeeping only: neither refuses nor returns anything.
void request_region(unsigned long first, unsigned long count, const char *name);
void release_region(unsigned long first, unsigned long count);

}  // extern "C"

#endif

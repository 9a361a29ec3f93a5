// The fixed-width types and constants every module uses.  Module code is
// built freestanding, so this stands in for the C library's headers.
#ifndef KH_TYPES_H
#define KH_TYPES_H

typedef __UINT8_TYPE__ u8;
typedef __UINT16_TYPE__ u16;
typedef __UINT32_TYPE__ u32;
typedef __UINT64_TYPE__ u64;
typedef __INT32_TYPE__ s32;
typedef __SIZE_TYPE__ size_t;

#ifndef NULL
#define NULL 0
#endif

// Negated error numbers that kernel operations return.
#define EINTR 4
#define EAGAIN 11
#define EFAULT 14
#define EBUSY 16
#define EINVAL 22
#define ENOIOCTLCMD 515

#endif

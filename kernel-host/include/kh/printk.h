// The kernel log.  The text starts with a level prefix; a text without one
// is logged at KH_DEFAULT_LEVEL.  No result is used.
#ifndef KH_PRINTK_H
#define KH_PRINTK_H

#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"

extern "C" int printk(const char *fmt, ...)
    __attribute__((format(printf, 1, 2)));

#endif

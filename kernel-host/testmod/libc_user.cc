// Reaches for the C library; the module check must refuse to build it.
extern "C" int puts(const char *);
extern "C" int init_module(void)
{
  return puts("hello");
}
extern "C" void cleanup_module(void) {}

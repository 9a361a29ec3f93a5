// Sanitizer builds only: the RPC library leaks small blocks of its own
// (the address pmap_set converts, handles of its portmapper calls), which
// the leak checker would otherwise report at every exit.  Leaks of our own
// code are still reported.
extern "C" const char *__lsan_default_suppressions()
{
  return "leak:libtirpc.so\n";
}

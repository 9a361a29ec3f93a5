// Sanitizer builds only: the RPC library leaks small blocks of its own
// (the address pmap_set converts, handles of its portmapper calls), which
// the leak checker would otherwise report at every exit.  Leaks of our own
// code are still reported.
extern "C" const char *__lsan_default_suppressions()
{
  return "leak:libtirpc.so\n";
}

// The summary of suppressions used would land on standard error, which the
// service's callers read for its own messages.
extern "C" const char *__lsan_default_options()
{
  return "print_suppressions=0";
}

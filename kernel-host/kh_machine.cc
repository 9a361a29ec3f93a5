/*
 * Resets each simulated service in turn and empties the log last.
 */
#include "kh_machine.h"

#include "kh_clock.h"
#include "kh_log.h"
#include "kh_port.h"
#include "kh_user.h"
#include "kh_v4l.h"

void kh_machine_reset()
{
  kh_clock_reset();
  kh_port_reset();
  kh_user_reset();
  kh_v4l_reset();
  kh_log_clear();
}

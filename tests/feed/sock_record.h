// chronyd's sample record, as its SOCK refclock takes it: written out here,
// apart from the sink's own copy, so that a mistake in either shows.
#pragma once

#include <sys/time.h>

#include <cstddef>

struct SockRecord {
  timeval tv;
  double offset;
  int pulse;
  int leap;
  int pad;
  int magic;
};
static_assert(sizeof(SockRecord) == 40 && offsetof(SockRecord, offset) == 16 && offsetof(SockRecord, magic) == 36,
              "the x86-64 layout of chrony's sock_sample");

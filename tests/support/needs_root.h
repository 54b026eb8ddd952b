// For tests of what only root can set up (tmpfs mounts, files or listeners
// of another owner): the suite also runs as a plain user, where such a test
// skips with its reason instead of failing.
//
//   TEST(Locks, ForeignOwnerIsRefused) {
//     VESKA_SKIP_UNLESS_ROOT("chown to another user");
//     ...
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#define VESKA_SKIP_UNLESS_ROOT(why) \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (" << (why) << "), running as uid " << ::geteuid()

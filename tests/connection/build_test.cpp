/*
 * Links the connection library and checks that TCP starts out uninitialized.
 */
#include "connection/tcp_session.h"
#include <gtest/gtest.h>
TEST(Build, Links) { EXPECT_FALSE(Tcp_is_initialized()); }

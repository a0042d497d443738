#include "terminal/session_linking.h"

bool Test_mode_active = false;
bool Sessions_linked = false;
TestStringRequest Test_string_requests[4];

void Send_test_strings(int) {}

void Reset_session_linking() {
    Test_mode_active = false;
    Sessions_linked = false;
    for (TestStringRequest& request : Test_string_requests) request = TestStringRequest();
}

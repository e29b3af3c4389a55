#pragma once
// The driver tests reach the loopback MariaDB server through the shared test-server helpers.
#include "support/DbTestServer.h"

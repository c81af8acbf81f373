#include "harness.hpp"
TEST(Raw, Smoke)
{
    harness::check(NODUP_RAWSCAN_PATH, "a;b;c;d;d;\n", {"a;b;c;d;;\n"});
}

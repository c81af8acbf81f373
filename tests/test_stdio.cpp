#include "harness.hpp"

using harness::check;

TEST(Charscan, Smoke)
{
    check(NODUP_CHARSCAN_PATH, "k1;k2;k3;a;b;a;;b;c;x\n", {"k1;k2;k3;a;b;;;;c;\n"});
}

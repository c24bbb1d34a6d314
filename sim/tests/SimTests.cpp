#include <gtest/gtest.h>
TEST(Sim, Builds) {}

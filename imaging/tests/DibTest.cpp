#include "Dib.h"

#include <gtest/gtest.h>

TEST(Dib, Placeholder) { EXPECT_EQ(qx::img::DibHeaderBytes(8), 1064u); }

#include "compose/ComposeAttachments.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(ComposeAttachments, Placeholder)
{
    ComposeAttachments list;
    EXPECT_TRUE(list.isEmpty());
}

} // namespace
} // namespace tarnwick

// The real module loads through the loader and names its three handlers.
#include <gtest/gtest.h>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"

namespace audioprocs {
namespace {

TEST(LoaderSmoke, LoadsModuleAndListsHandlers) {
  Failure failure;
  auto module = Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  ASSERT_TRUE(module) << failure.message;
  ASSERT_EQ(module->handlerCount(), 3u);
  EXPECT_EQ(module->handler(0).fourCCText(), "IFF ");
  EXPECT_EQ(module->handler(1).fourCCText(), "SND ");
  EXPECT_EQ(module->handler(2).fourCCText(), "AIFF");
}

}  // namespace
}  // namespace audioprocs

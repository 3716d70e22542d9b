// The format list's rows carry their own behaviour: each codec and describer belongs to the row
// that names it, and the module's handlers are the module rows' in the list's order.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "formats/Codec.h"

namespace audioprocs {
namespace {

// Checks that the links between rows of the format list agree, then loads the built module and
// compares its handlers, index by index, with the rows meant to supply them.
TEST(Registry, EachRowsCodecIsTheCodecOfThatRow) {
  std::set<const void*> describers;
  for (const FormatDescriptor& format : Formats) {
    SCOPED_TRACE(format.name);
    ASSERT_NE(format.codec, nullptr);
    // Compares addresses, so a codec that points back to a copy of the row fails, and so does one
    // shared by two rows, since it can point back to one of them at most.
    EXPECT_EQ(format.codec->format, &format);
    EXPECT_EQ(codec::codecFor(format), format.codec);
    // A row may have no describer; the set outlives the loop, so a describer already met in an
    // earlier row makes insert return false.
    if (format.describer) {
      EXPECT_TRUE(describers.insert(format.describer).second);
    }
    if (format.moduleFamily) {
      EXPECT_TRUE(format.moduleFamily->inModule());
    }
    if (format.widensTo) {
      EXPECT_TRUE(format.widensTo->wideSizes);
    }
  }
  EXPECT_TRUE(headerlessFormat().headerless);
  EXPECT_TRUE(interchangeFormat().interchange);
}

TEST(Registry, TheModulesHandlersAreTheModuleRowsInOrder) {
  Failure failure;
  std::unique_ptr<Module> module = Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  ASSERT_NE(module, nullptr) << failure.message;
  const FormatList rows = moduleFormats();
  // Must stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(module->handlerCount(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const HandlerInfo& handler = module->handler(i);
    const HandlerIdentity identity = handlerIdentityOf(rows[i]);
    EXPECT_EQ(handler.entryName, rows[i].entryName);
    EXPECT_EQ(handler.writeSwitch, rows[i].writeSwitch);
    EXPECT_EQ(handler.fourCC, identity.fourCC);
    EXPECT_EQ(handler.extension, identity.extension);
    EXPECT_EQ(handler.firstId, identity.firstId);
    EXPECT_EQ(handler.secondId, identity.secondId);
  }
}

}  // namespace
}  // namespace audioprocs

// A new file through each module format's entry point, one case per row of the format table: before
// any setHeader the host sees an all-zero header and no samples, and the file closed at once holds
// the format's default header.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aiff/AiffFixtures.h"
#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "common/ChunkBuilder.h"
#include "common/TempFiles.h"
#include "core/AudioHeader.h"
#include "iff/IffTestSupport.h"

namespace audioprocs {
namespace {

using chunktest::Bytes;
using chunktest::hex;

// The module with writing switched on for every format, loaded once for the program.
Module* writableModule(Failure& failure) {
  static std::unique_ptr<Module> module = [&] {
    for (const FormatDescriptor& format : moduleFormats()) ::setenv(format.writeSwitch, "YES", 1);
    return Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  }();
  return module.get();
}

// What a file created and closed without a header holds: the format's default header.
Bytes defaultFileOf(const FormatDescriptor& format) {
  const std::string name = format.name;
  if (name == "8svx") return ifftest::writtenHeader(40, 22050, 0);  // an empty BODY
  if (name == "aiff")  // one channel, no frames, 8 bits, 22050 Hz, SSND size 8, blockSize 4
    return aifftest::writtenHeader(46, 1, 0, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 8, 4);
  if (name == "au")  // 16-bit linear, 22050 Hz, two channels, no data
    return {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x03, 0x00, 0x00, 0x56, 0x22, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
  return {};
}

class NewFile : public testing::TestWithParam<FormatDescriptor> {};

TEST_P(NewFile, ShowsAnEmptyHeaderThenHoldsTheDefaultHeader) {
  const FormatDescriptor& format = GetParam();
  Failure failure;
  Module* module = writableModule(failure);
  ASSERT_NE(module, nullptr) << failure.message;
  const auto handler = module->findHandlerByEntry(format.entryName);
  ASSERT_TRUE(handler.has_value());
  ASSERT_TRUE(module->handler(*handler).writable());
  testfiles::TempDir dir;
  ASSERT_TRUE(dir.ok());

  const std::string path = dir.file(std::string("new") + format.fileExtension);
  auto file = module->open(*handler, FileSource::file(path), AccessMode::Create, failure);
  ASSERT_TRUE(file) << failure.message;
  AudioHeader header;
  std::memset(&header, 0x5A, sizeof header);
  ASSERT_EQ(file->getHeader(header), 40);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
  EXPECT_EQ(hex(Bytes(bytes, bytes + 40)), hex(Bytes(40, 0)))
      << "before any setHeader the host sees an all-zero header";
  EXPECT_EQ(file->seek(0, SeekFromEnd), 0);
  EXPECT_EQ(file->seek(10, SeekFromStart), 0);
  ASSERT_EQ(file->close(), 0);
  EXPECT_EQ(hex(testfiles::readWholeFile(path)), hex(defaultFileOf(format)));
}

INSTANTIATE_TEST_SUITE_P(ModuleFormats, NewFile, testing::ValuesIn(moduleFormats()),
                         [](const testing::TestParamInfo<FormatDescriptor>& row) {
                           return std::string("format_") + row.param.name;
                         });

}  // namespace
}  // namespace audioprocs

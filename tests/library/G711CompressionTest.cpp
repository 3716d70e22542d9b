// The library compresses every 16-bit value to the G.711 code libsndfile writes for it (asked
// through python-soundfile), so that files written by either hold the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "common/PeerTools.h"
#include "formats/G711.h"

namespace audioprocs {
namespace {

TEST(G711Compression, EverySixteenBitValueGetsLibsndfilesCode) {
  if (!peers::runQuiet("/usr/bin/python3 -c 'import soundfile, numpy'"))
    GTEST_SKIP() << "python3-soundfile is not installed";
  for (const char* subtype : {"ULAW", "ALAW"}) {
    SCOPED_TRACE(subtype);
    peers::Bytes codes;
    const std::string script =
        std::string("import io, sys, numpy, soundfile\n") +
        "b = io.BytesIO()\n"
        "soundfile.write(b, numpy.arange(-32768, 32768, dtype=numpy.int16), 8000, subtype='" +
        subtype + "', format='RAW')\n"
                  "sys.stdout.buffer.write(b.getvalue())\n";
    ASSERT_TRUE(peers::runCapture("/usr/bin/python3 -c " + peers::shellQuoted(script), codes));
    ASSERT_EQ(codes.size(), 65536u);
    int differ = 0;
    for (int v = -32768; v < 32768; ++v) {
      const auto sample = static_cast<std::int16_t>(v);
      const std::uint8_t ours = subtype[0] == 'U' ? codec::g711::linearToMuLaw(sample)
                                                  : codec::g711::linearToALaw(sample);
      if (ours != codes[static_cast<std::size_t>(v + 32768)] && differ++ < 5)
        ADD_FAILURE() << v << ": ours " << int{ours} << ", libsndfile's "
                      << int{codes[static_cast<std::size_t>(v + 32768)]};
    }
    EXPECT_EQ(differ, 0);
  }
}

}  // namespace
}  // namespace audioprocs

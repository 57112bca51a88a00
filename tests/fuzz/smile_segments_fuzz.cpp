// Message text from peers split into text and smiles: anything may come in,
// nothing may crash, and the segments always give back the text.
// Seeds: tests/fuzz/seeds/smile_segments (many tokens, unclosed and huge).

#include <cstddef>
#include <cstdint>

#include "features/common/widgets/smile_segments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString joined;
  for (const SmileSegment& s : parseSmileSegments(text))
    joined += s.isSmile() ? SmileCatalog::tokenOf(*s.smile) : s.text;
  if (joined != text) __builtin_trap();
  return 0;
}

// The monitor stream from an untrusted end: any bytes, split anywhere, go through the parser
// and the screen mirror without reading or writing outside the model, and a stream that the
// door encoded reads back into the very screen it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/monitor_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // As a door or a monitor takes them: two feeds, split where the first byte says.
  platform::ConsoleState mirror;
  platform::MonitorScreenWriter writer(mirror);
  platform::MonitorParser parser;
  const std::size_t split = size == 0 ? 0 : data[0] % size;
  const auto apply = [&](const platform::MonitorMessage& m) { writer.apply(m); };
  if (parser.feed(bytes.substr(0, split), apply)) parser.feed(bytes.substr(split), apply);

  // The bytes as a screen: encoded against the mirror and read back, it is that screen.
  platform::ConsoleState screen;
  for (std::size_t i = 0; i + 1 < size && i / 2 < screen.cells.size(); i += 2)
    screen.cells[i / 2] = {data[i], data[i + 1]};
  std::string stream;
  platform::monitor_encode_frame(&mirror, screen, stream);
  platform::MonitorScreenWriter back(mirror);
  platform::MonitorParser reader;
  if (!reader.feed(stream, [&](const platform::MonitorMessage& m) { back.apply(m); })) std::abort();
  if (mirror.cells != screen.cells) std::abort();
  return 0;
}

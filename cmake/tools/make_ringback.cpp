// Writes the ringback tone the call screen plays while a call rings: 425 Hz,
// one second on and three off, as a 16-bit mono WAV at 16 kHz. Built and run
// at build time, so the app's only sound asset is made from these lines.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void put16(std::vector<unsigned char>& out, std::uint16_t value) {
  out.push_back(value & 0xff);
  out.push_back(value >> 8);
}

void put32(std::vector<unsigned char>& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ringback <out.wav>\n");
    return 2;
  }
  constexpr int rate = 16000;
  constexpr double tone = 425.0;
  constexpr int onSamples = rate;       // 1 s of tone
  constexpr int totalSamples = 4 * rate;  // then 3 s of silence
  constexpr int fade = rate / 100;      // 10 ms ramps, no clicks
  std::vector<unsigned char> wav;
  const std::uint32_t dataBytes = totalSamples * 2;
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  put32(wav, 36 + dataBytes);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(wav, 16);
  put16(wav, 1);  // PCM
  put16(wav, 1);  // mono
  put32(wav, rate);
  put32(wav, rate * 2);
  put16(wav, 2);
  put16(wav, 16);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put32(wav, dataBytes);
  for (int i = 0; i < totalSamples; ++i) {
    double sample = 0;
    if (i < onSamples) {
      double gain = 0.5;
      if (i < fade)
        gain *= double(i) / fade;
      else if (i > onSamples - fade)
        gain *= double(onSamples - i) / fade;
      sample = gain * std::sin(2 * M_PI * tone * i / rate);
    }
    put16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample * 32767))));
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file)
    return 1;
  const bool written = std::fwrite(wav.data(), 1, wav.size(), file) == wav.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}

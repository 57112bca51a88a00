// Writes the app's sounds as 16-bit mono WAVs at 16 kHz, at build time, so
// they are made from these lines: by default the ringback tone the call
// screen plays while a call rings (425 Hz, one second on and three off);
// with "message" the short two-note chime of a new message (880 Hz then
// 1320 Hz, 90 ms each, fading out).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

constexpr int rate = 16000;
constexpr int fade = rate / 100;  // 10 ms ramps, no clicks

std::vector<double> ringback() {
  constexpr double tone = 425.0;
  constexpr int onSamples = rate;         // 1 s of tone
  constexpr int totalSamples = 4 * rate;  // then 3 s of silence
  std::vector<double> samples(totalSamples, 0.0);
  for (int i = 0; i < onSamples; ++i) {
    double gain = 0.5;
    if (i < fade)
      gain *= double(i) / fade;
    else if (i > onSamples - fade)
      gain *= double(onSamples - i) / fade;
    samples[i] = gain * std::sin(2 * M_PI * tone * i / rate);
  }
  return samples;
}

std::vector<double> messageChime() {
  constexpr int note = rate * 90 / 1000;
  const double tones[] = {880.0, 1320.0};
  std::vector<double> samples;
  for (const double tone : tones) {
    for (int i = 0; i < note; ++i) {
      // A quick rise, then an exponential fall: a soft "ding".
      double gain = 0.4 * std::exp(-3.0 * i / note);
      if (i < fade / 2) gain *= double(i) / (fade / 2);
      if (i > note - fade) gain *= double(note - i) / fade;
      samples.push_back(gain * std::sin(2 * M_PI * tone * i / rate));
    }
  }
  samples.resize(samples.size() + rate / 20, 0.0);  // 50 ms of silence at the end
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "message") == 0)) {
    std::fprintf(stderr, "usage: make_ringback <out.wav> [message]\n");
    return 2;
  }
  const std::vector<double> samples = argc == 3 ? messageChime() : ringback();
  const int totalSamples = int(samples.size());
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
  for (const double sample : samples) {
    put16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample * 32767))));
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file) return 1;
  const bool written = std::fwrite(wav.data(), 1, wav.size(), file) == wav.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}

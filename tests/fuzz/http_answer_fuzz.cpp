// Answers of the API server as read on the kept-alive line: any bytes are
// read or refused without crashing, every answer kept stays within the cap,
// and the answers do not depend on how the bytes were cut into pieces.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/api/http_answer_reader.h"

namespace {

constexpr qint64 kCap = 64 * 1024;

struct Read {
  std::vector<lumex::HttpAnswer> answers;
  lumex::HttpAnswerReader::Failure failure;
};

Read readIn(QByteArrayView input, qsizetype piece) {
  lumex::HttpAnswerReader reader(kCap);
  Read read;
  for (qsizetype at = 0; at < input.size(); at += piece) {
    reader.feed(input.sliced(at, std::min(piece, input.size() - at)));
    while (auto answer = reader.take()) read.answers.push_back(std::move(*answer));
  }
  reader.endOfStream();
  while (auto answer = reader.take()) read.answers.push_back(std::move(*answer));
  read.failure = reader.failure();
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const Read whole = readIn(input, std::max<qsizetype>(input.size(), 1));
  for (const lumex::HttpAnswer& answer : whole.answers) {
    if (answer.status < 100 || answer.status > 999 || answer.body.size() > kCap) std::abort();
  }
  // Small inputs again in pieces: the same answers and the same verdict.
  if (size <= 4096) {
    const Read pieces = readIn(input, 3);
    if (pieces.failure != whole.failure || pieces.answers.size() != whole.answers.size()) std::abort();
    for (size_t i = 0; i < whole.answers.size(); ++i) {
      if (pieces.answers[i].status != whole.answers[i].status ||
          pieces.answers[i].body != whole.answers[i].body ||
          pieces.answers[i].closeAfter != whole.answers[i].closeAfter) {
        std::abort();
      }
    }
  }
  return 0;
}

// Server answers through the client's decoding and every typed result
// reader: anything may come in; a reader may refuse it with ApiTypeError,
// decoding may refuse it with ApiException (or ApiDecodingError when the
// body is not text in its charset), nothing else may happen.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/korvo_api_results.h"
#include "core/api/prekey_bundle_records.h"

namespace {

using namespace lumex;

template <typename Read>
void tolerate(Read read) {
  try {
    read();
  } catch (const ApiTypeError&) {
  }
}

void readRecords(const Json& answer) {
  tolerate([&] { (void)AuthRequestCodeResult::fromJson(answer); });
  tolerate([&] { (void)AuthVerifyResult::fromJson(answer); });
  tolerate([&] { (void)EmailChangeRequest::fromJson(answer); });
  tolerate([&] { (void)ContactBookSnapshot::fromJson(answer); });
  tolerate([&] { (void)PresignUploadResult::fromJson(answer); });
  tolerate([&] { (void)PresignDownloadResult::fromJson(answer); });
  tolerate([&] {
    // What the sync purges by: only lists of chats with text ids pass.
    for (const Json& chat : ServerChatList::fromJson(answer)) {
      const Json* id = member(chat, "id");
      if (!id || !id->is_string() || stringValue(*id).isEmpty()) std::abort();
    }
  });
  (void)PreKeyBundleResponse::fromJson(answer);
  (void)PreKeyBundleStatus::fromJson(answer);
  (void)DeviceIdentityPublic::fromJson(answer);
  if (const Json* identity = member(answer, "identity")) (void)DeviceIdentityPublic::fromJson(*identity);
  if (const Json* bundle = member(answer, "bundle")) (void)PreKeyBundleResponse::fromJson(*bundle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ApiClient::Answer answer;
  answer.contentType = "application/json; charset=utf-8";
  answer.body = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  answer.status = 200;
  try {
    readRecords(ApiClient::decode(answer));
  } catch (const ApiException&) {
  } catch (const ApiDecodingError&) {
    return 0;
  }
  // The same body as a refusal: its message, its details and the wait a
  // 429 asks for.
  answer.status = 429;
  answer.reasonPhrase = QStringLiteral("Too Many Requests");
  try {
    (void)ApiClient::decode(answer);
  } catch (const ApiException& error) {
    (void)error.toString();
    (void)ApiClient::retryAfter(error);
  }
  return 0;
}

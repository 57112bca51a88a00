// The call frames' field rules and the texts the call service shows.

#include "features/calls/data/call_texts.h"

#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "core/errors/state_error.h"

namespace lumex {
namespace {

// Checks the functions that read and build a call's frame fields and choose the texts shown for
// it, without a service or a session. The first tests cover the wire side: which JSON values count
// as a video flag, which received SDP text is taken, and how an own SDP frame is built or
// withheld. The later ones turn exceptions and end reasons into the Russian text for the user.
// Most cases are table rows of input beside expected output, and a failing row prints its input or
// error.
TEST(CallTextsTest, TheVideoFlagOfAnInvite) {
  const std::pair<Json, bool> cases[] = {
      {Json(true), true},     {Json(1), true},      {Json("1"), true},
      {Json("true"), true},   {Json(false), false}, {Json(0), false},
      {Json("false"), false}, {Json("yes"), false}, {Json(nullptr), false},
  };
  for (const auto& [value, video] : cases) EXPECT_EQ(callVideoFlag(&value), video) << dumpJson(value);
  EXPECT_FALSE(callVideoFlag(nullptr));
}

TEST(CallTextsTest, OnlyATextBeginningWithV0IsAReceivedSdp) {
  // Outer whitespace is trimmed before the beginning is tested, so "\r\nv=0\n" passes, while "o=-
  // v=0" is refused because v=0 comes too late. Line breaks inside the text survive. A refused
  // value gives empty text, not an error.
  const std::pair<Json, const char*> cases[] = {
      {Json("  v=0\r\no=-\r\n  "), "v=0\r\no=-"},
      {Json("\r\nv=0\n"), "v=0"},
      {Json("null"), ""},
      {Json(""), ""},
      {Json("o=- v=0"), ""},
      {Json(42), ""},
      {Json::object(), ""},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(receivedSdpText(&value), QString::fromUtf8(text)) << dumpJson(value);
}

TEST(CallTextsTest, AnOutgoingSdpFrameEndsWithOneAddedNewline) {
  // The type is trimmed and lowercased, so " Offer " goes out as "offer". The description loses
  // both trailing CRLFs with its other outer whitespace and then gains a single \n.
  const std::optional<Json> frame = sdpFrame("c1", " Offer ", "\n v=0\r\no=- 1 1\r\n\r\n");
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, (Json{{"type", "call"},
                          {"event", "sdp"},
                          {"callId", "c1"},
                          {"sdpType", "offer"},
                          {"sdp", "v=0\r\no=- 1 1\n"}}));
  // An unsupported type, a blank text or the word null gives no frame at all, so a caller has to
  // test the optional before sending.
  EXPECT_FALSE(sdpFrame("c1", "pranswer", "v=0"));
  EXPECT_FALSE(sdpFrame("c1", "answer", "  "));
  EXPECT_FALSE(sdpFrame("c1", "answer", "null"));
}

TEST(CallTextsTest, FailuresReadAsTheCallsTexts) {
  struct Case {
    // Each row throws its own exception, so the handler below gets it by reference with its real
    // type intact.
    std::function<void()> fail;
    const char* text;
  };
  const Case cases[] = {
      {[] { throw ApiException(401, QStringLiteral("device_revoked")); },
       "Устройство отозвано в настройках безопасности. Войдите снова."},
      {[] { throw ApiException(401, QStringLiteral("account_deleted")); },
       "Аккаунт недоступен. Войдите с другим номером."},
      {[] { throw ApiException(401, QStringLiteral("unauthorized")); },
       "Сессия истекла после обновления безопасности. Выйдите и войдите снова."},
      {[] { throw StateError(QStringLiteral("Нет связи с сервером")); },
       "Нет связи с сервером. Проверьте интернет и подождите несколько секунд."},
      {[] { throw std::runtime_error("setRemoteDescription failed: m-lines"); },
       "Не удалось соединить звонок. Попробуйте ещё раз."},
      {[] { throw StateError(QStringLiteral("Нет доступа к микрофону")); }, "Нет доступа к микрофону"},
      {[] { throw std::runtime_error("NotAllowedError"); },
       "Нет доступа к микрофону. Разрешите в настройках приложения."},
      {[] { throw std::runtime_error("segfault in gst"); },
       "Не удалось начать звонок. Проверьте разрешения и интернет."},
  };
  for (const Case& c : cases) {
    try {
      c.fail();
    } catch (const std::exception& error) {
      EXPECT_EQ(callErrorText(error), QString::fromUtf8(c.text)) << error.what();
    }
  }
}

TEST(CallTextsTest, TheEndTextByReasonAndPhase) {
  using P = CallPhase;
  struct Case {
    std::optional<QString> reason;
    CallPhase phase;
    std::optional<QString> current;
    std::optional<QString> shown;
  };
  const QString error = QStringLiteral("Чат не найден");
  // The phase matters for "hangup": it is named while the call is being set up but clears even a
  // current error once active. "sdp_error" replaces the current text, while "error" and
  // "chat_not_found" keep it.
  const Case cases[] = {
      {"reject", P::outgoing, std::nullopt, "Звонок отклонён"},
      {"rejected", P::incoming, std::nullopt, "Звонок отклонён"},
      {"busy", P::outgoing, std::nullopt, "Занято"},
      {"timeout", P::incoming, std::nullopt, "Нет ответа"},
      {"sdp_error", P::connecting, error, "Не удалось соединить звонок. Попробуйте ещё раз."},
      {"hangup", P::outgoing, std::nullopt, "Собеседник завершил звонок"},
      {"hangup", P::connecting, std::nullopt, "Собеседник завершил звонок"},
      {"hangup", P::active, error, std::nullopt},
      {std::nullopt, P::outgoing, std::nullopt, "Звонок прерван"},
      {std::nullopt, P::active, error, error},
      {"error", P::active, error, error},
      {"chat_not_found", P::outgoing, error, error},
      {"ended", P::active, std::nullopt, "Звонок прерван"},
      {"glare", P::outgoing, std::nullopt, "Звонок прерван"},
      {"Вызов отменён", P::outgoing, std::nullopt, "Вызов отменён"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(callEndText(c.reason, c.phase, c.current), c.shown)
        << c.reason.value_or("<none>").toStdString();
  }
}

}  // namespace
}  // namespace lumex

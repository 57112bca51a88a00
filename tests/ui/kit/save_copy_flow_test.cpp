// The screens' one save flow: what each way a save ends says, one question at
// a time, and an owner that goes while the dialog is open.
#include "ui/kit/save_copy_flow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>

#include "tests/support/run_task.h"

namespace lumex::test {
namespace {

// Each flow gets this text in its constructor, and it must come back unchanged as the snack when
// the source file is absent.
const QString missingText = QStringLiteral("Файл записи не найден");

class SaveCopyFlowTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests can rely on `source` holding
  // the three bytes "aac" that are compared after a save.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    source = dir.filePath("note.m4a");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("aac");
  }
  // Each question the flow asks gets `answer` once it is waited for: a
  // file URL, or a dismissal when none.
  void answerWith(SaveCopyFlow& flow, std::optional<QString> answer) {
    // The signal comes twice per question, so the handler can run with nothing to answer; the null
    // check covers that. Using the flow as context drops the connection when the flow is
    // destroyed.
    QObject::connect(&flow, &SaveCopyFlow::questionChanged, &flow, [&flow, answer] {
      QPointer<PopupResult> asked = flow.answer();
      if (!asked) return;
      // The zero timer leaves the answer to a later turn of the event loop instead of giving it
      // inside the signal. With `asked` as its context, the timer never fires on a question that
      // is already deleted.
      QTimer::singleShot(0, asked, [asked, answer] {
        if (answer)
          asked->answer(QUrl::fromLocalFile(*answer).toString());
        else
          asked->dismiss();
      });
    });
  }

  QTemporaryDir dir;
  QString source;
};

TEST_F(SaveCopyFlowTest, EachEndSaysWhatHappened) {
  // An empty `target` means the dialog is dismissed, and an empty `said` means no snack may
  // appear.
  const struct {
    const char* name;
    bool present;
    std::optional<QString> target;
    std::optional<QString> said;
  } cases[] = {
      {"saved", true, QStringLiteral("copy.m4a"), SaveCopyFlow::savedText},
      {"missing: nothing is asked", false, QStringLiteral("copy.m4a"), missingText},
      {"no such folder", true, QStringLiteral("no/such/folder/copy.m4a"), SaveCopyFlow::failedText},
      {"dialog closed", true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new flow for each case starts the signal counts from zero.
    SaveCopyFlow flow(missingText, nullptr);
    const std::optional<QString> target =
        c.target ? std::optional<QString>(dir.filePath(*c.target)) : std::nullopt;
    answerWith(flow, target);
    QSignalSpy asked(&flow, &SaveCopyFlow::questionChanged);
    QSignalSpy said(&flow, &SaveCopyFlow::snack);
    runTask(flow.save(c.present ? source : dir.filePath("gone.m4a"), QStringLiteral("note.m4a")));
    // One change is for the question appearing and one for it going; a missing source must produce
    // neither.
    EXPECT_EQ(asked.count(), c.present ? 2 : 0);
    if (c.present) {
      EXPECT_EQ(flow.suggestedName(), QStringLiteral("note.m4a"));
    }
    EXPECT_FALSE(flow.asking());
    // This has to be an ASSERT, because `first()` below needs a non-empty list.
    ASSERT_EQ(said.count(), c.said ? 1 : 0);
    if (c.said) {
      EXPECT_EQ(said.first().first().toString(), *c.said);
    }
    // An empty optional never equals a text, so the dismissed case skips this block and `*target`
    // is only read when it is set.
    if (c.said == SaveCopyFlow::savedText) {
      QFile copy(*target);
      ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
      EXPECT_EQ(copy.readAll(), "aac");
    }
  }
}

TEST_F(SaveCopyFlowTest, ASecondSaveWaitsForNothingWhileTheDialogIsOpen) {
  SaveCopyFlow flow(missingText, nullptr);
  QSignalSpy said(&flow, &SaveCopyFlow::snack);
  // The coroutine runs up to its first wait before `save` returns, so the dialog is already open
  // without a turn of the event loop. The task is kept so that it can be finished below.
  QCoro::Task<> first = flow.save(source, QStringLiteral("first.m4a"));
  ASSERT_TRUE(flow.asking());
  // This finishes although nobody has answered the first question, whose suggested name stays in
  // place.
  runTask(flow.save(source, QStringLiteral("second.m4a")));
  EXPECT_EQ(flow.suggestedName(), QStringLiteral("first.m4a"));
  flow.answer()->dismiss();
  runTask(std::move(first));
  EXPECT_FALSE(flow.asking());
  EXPECT_EQ(said.count(), 0);
}

TEST_F(SaveCopyFlowTest, AnOwnerThatGoesWithTheDialogOpenEndsTheSaveQuietly) {
  auto owner = std::make_unique<QObject>();
  // The owner is the flow's parent and deletes it, so `flow` dangles after `owner.reset()` and
  // must not be used from there on.
  auto* flow = new SaveCopyFlow(missingText, owner.get());
  QSignalSpy said(flow, &SaveCopyFlow::snack);
  QCoro::Task<> saving = flow->save(source, QStringLiteral("note.m4a"));
  ASSERT_TRUE(flow->asking());
  // Taken while the flow still exists; the QPointer turns null by itself when the question is
  // deleted.
  QPointer<PopupResult> question = flow->answer();
  owner.reset();
  // The task outlives its flow and must still complete, without a snack.
  runTask(std::move(saving));
  EXPECT_EQ(said.count(), 0);
  // The question itself goes once the event loop has delivered its end.
  EXPECT_TRUE(waitUntil([&] { return question.isNull(); }));
}

}  // namespace
}  // namespace lumex::test

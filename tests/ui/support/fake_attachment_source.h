/*
 * Answers the chat thread's attachment calls from public fields the test sets, and appends what
 * each send was given to lists the test reads afterwards. The sends share one failure switch,
 * checked before anything is recorded, so a failed send leaves no entry. A vote goes further and
 * rewrites the poll in the stored thread passed to the constructor. Working copies come from a
 * table or from a real file on disk; those from the table carry a hold that is tracked weakly,
 * which lets a test see whether the screens let go of them.
 */
#pragma once
// The chat thread's attachment services over files in a folder, for the UI
// tests: the real file check, and every send, vote and copy written down.

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/errors/state_error.h"
#include "features/chats/media/chat_media_limits.h"
#include "tests/ui/support/stored_thread_source.h"
#include "ui/thread/chat_attachment_source.h"

namespace lumex::test {

class FakeAttachmentSource : public ChatAttachmentSource {
 public:
  // The thread is kept by reference and must outlive this object, because voteOnPoll reads and
  // changes its stored messages.
  explicit FakeAttachmentSource(StoredThreadSource& thread) : _thread(thread) {}

  QStringList sentDocuments;  // "<path>|<display name>"
  QStringList sentFiles;      // "<kind>:<path>|<display name>"
  QList<QStringList> sentAlbums;
  QList<QPair<int, QString>> sentVoiceNotes;
  QList<SharedContact> sentContacts;
  QList<QPair<QString, QStringList>> sentPolls;
  QStringList votes;  // "<message id>:<option>"
  // Stays set after a throw, so each send fails with this text until the test resets it.
  std::optional<QString> sendFailure;
  bool refuseVotes = false;
  std::optional<SharedContact> own;
  QList<ContactEntry> people;
  // Reference -> working copy; a reference not listed has no copy.
  QHash<QString, QString> copies;
  // Downloaded copies handed out that someone still holds.
  int held() const {
    // An entry counts until the last shared owner of its hold is gone. Dead entries stay in the
    // list, so three copies handed out and one released give 2.
    return int(std::count_if(handed.begin(), handed.end(), [](const auto& hold) { return !hold.expired(); }));
  }
  // Weak pointers, as a shared one here would keep every hold alive and held() would never go
  // down.
  std::vector<std::weak_ptr<const void>> handed;
  bool downloadFails = false;
  // Voice notes are recorded here, never into the user's own folders.
  QTemporaryDir documents;

  QCoro::Task<std::optional<QString>> validateFile(QString path) override {
    const std::optional<QString> problem = co_await ChatMediaLimits::validateFile(path);
    co_return problem;
  }
  QCoro::Task<> sendDocument(QString, QString path, std::optional<QString> name) override {
    if (sendFailure) throw StateError(*sendFailure);
    // A missing name is written as a dash: "/tmp/a.pdf" without one gives "/tmp/a.pdf|-".
    sentDocuments << path + "|" + name.value_or("-");
    co_return;
  }
  QCoro::Task<> sendFile(QString, ChatMessageKind kind, QString path, std::optional<QString> name) override {
    if (sendFailure) throw StateError(*sendFailure);
    sentFiles << nameOf(kind) + ":" + path + "|" + name.value_or("-");
    co_return;
  }
  QCoro::Task<> sendPhotoAlbum(QString, QStringList paths) override {
    if (sendFailure) throw StateError(*sendFailure);
    sentAlbums << paths;
    co_return;
  }
  QCoro::Task<> sendVoiceNote(QString, int seconds, QString path) override {
    if (sendFailure) throw StateError(*sendFailure);
    sentVoiceNotes.append({seconds, path});
    co_return;
  }
  QCoro::Task<> sendContact(QString, SharedContact contact) override {
    if (sendFailure) throw StateError(*sendFailure);
    sentContacts << contact;
    co_return;
  }
  QCoro::Task<> sendPoll(QString, QStringList options, QString question) override {
    if (sendFailure) throw StateError(*sendFailure);
    // The question goes first in the pair, though the call takes the options first.
    sentPolls.append({question, options});
    co_return;
  }
  QCoro::Task<> voteOnPoll(QString, QString messageId, int option) override {
    // Written down before the refusal, so a refused vote still shows in the list while the poll
    // stays as it was.
    votes << messageId + ":" + QString::number(option);
    if (refuseVotes) throw std::runtime_error("ApiException(403): forbidden");
    for (ChatMessage& m : _thread.stored) {
      if (m.id != messageId || !m.poll) continue;
      // The votes are rebuilt with the own id taken out of every option and then added to the
      // chosen one, so voting again moves the vote. With own id "u1", votes 0: [u1, u2] and a vote
      // for 1 become 0: [u2], 1: [u1].
      PollVotes next;
      for (const auto& [index, voters] : m.poll->votes) {
        QStringList kept = voters;
        kept.removeAll(_thread.own);
        next.insert(index, kept);
      }
      // The chosen option may have no entry yet, hence the empty default.
      QStringList chosen = next.valueOr(option, QStringList());
      chosen << _thread.own;
      next.insert(option, chosen);
      m.poll->votes = next;
    }
    co_return;
  }
  QCoro::Task<std::optional<SharedContact>> ownContactCard() override {
    std::optional<SharedContact> card = own;
    co_return card;
  }
  QList<ContactEntry> contacts() const override { return people; }
  std::optional<QString> avatarUrlForPhone(const QString& phone) const override {
    return "/v1/avatars/" + phone;
  }
  QCoro::Task<std::optional<MediaCopy>> localCopy(QString reference, std::optional<QString>) override {
    // Checked before the reference is looked at, so the switch also fails paths that are already
    // on this computer.
    if (downloadFails) throw std::runtime_error("download failed");
    std::optional<MediaCopy> copy;
    if (copies.contains(reference)) {
      // A downloaded copy: its holders are counted.
      auto hold = std::make_shared<const int>(0);
      // Has to come before the move below, which leaves the local pointer empty.
      handed.push_back(hold);
      copy = MediaCopy{copies.value(reference), std::move(hold)};
    } else if (!reference.startsWith(QStringLiteral("fileId:")) && QFileInfo(reference).isFile()) {
      // A path on this computer is its own copy, as the media cache answers.
      copy = MediaCopy{reference, nullptr};
    }
    co_return copy;
  }
  QCoro::Task<std::optional<MediaCopy>> imageCopy(QString reference, std::optional<QString> name) override {
    // Goes through localCopy, so the failure switch and the hold count apply to images too.
    std::optional<MediaCopy> copy = co_await localCopy(reference, name);
    co_return copy;
  }
  std::optional<MediaCopy> peekLocalCopy(const QString& reference) const override {
    // Looks only in the table: a plain path on disk gets no answer here though localCopy would
    // give one. The copy carries no hold, so peeking does not change held().
    if (!copies.contains(reference)) return std::nullopt;
    return MediaCopy{copies.value(reference), nullptr};
  }
  // The temporary folder is removed together with this object.
  QString documentsFolder() const override { return documents.path(); }

 private:
  StoredThreadSource& _thread;
};

}  // namespace lumex::test

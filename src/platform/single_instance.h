#pragma once
// One running copy of the app per user: the first copy holds a lock file in
// the app's data folder and listens on a local socket beside it (the folder
// is the user's own, mode 0700, so no other user can take the name); a
// second copy finds the lock held, asks the first one to show its window and
// leaves.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace lumex {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  static inline const QString lockFileName = QStringLiteral("lumex.lock");
  static inline const QString socketFileName = QStringLiteral("lumex.socket");

  explicit SingleInstance(QString folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is now the running copy (a lock a dead process
  // left is taken over); false when another copy runs, which has then been
  // asked to show its window. Throws std::runtime_error when the lock file
  // cannot be made at all.
  bool acquire();
  // Starts answering copies started later; called once the window they ask
  // for exists (until then a later copy still leaves, its request unheard).
  void listen();

 signals:
  // A second copy started and asked for this copy's window.
  void activationRequested();

 private:
  static bool askRunningCopy(const QString& socketPath);

  QString _folder;
  QLockFile _lock;
  QLocalServer* _server = nullptr;
};

}  // namespace lumex

#pragma once
// The call recordings of one user on this device: the setting that records
// every call, the index of saved recordings (newest first) in the
// preferences, and the folder that holds their files. Before the first bind
// the scope is "local".

#include <QList>
#include <QObject>
#include <QString>

#include "features/calls/domain/call_recording_entry.h"

namespace lumex {

class Preferences;

class CallRecordingStore : public QObject {
  Q_OBJECT

 public:
  // `documents` is the user's documents folder; the recordings live in its
  // "call_recordings" folder, one folder per scope.
  CallRecordingStore(Preferences& preferences, QString documents, QObject* parent = nullptr);

  const QString& scope() const { return _scope; }
  bool enabled() const { return _enabled; }
  const QList<CallRecordingEntry>& entries() const { return _entries; }

  // Another user ("local" for an empty id): the setting off and no entries,
  // then that user's stored setting and index.
  void bindToUser(const QString& userId);
  // Reads the setting and the index of the scope; an unreadable index
  // leaves no entries.
  void load();
  // Puts the entry first and writes the index.
  void add(const CallRecordingEntry& entry);
  // Takes every entry with the id out and writes the index, then deletes
  // the file of the last one taken out when it lies in the scope's folder;
  // a failed deletion is ignored.
  void remove(const QString& id);
  void setEnabled(bool enabled);
  // The scope's folder, created with its parents when missing.
  QString recordingsDirectory() const;
  // Whether `path` names a file inside the scope's folder.
  bool holds(const QString& path) const;

  QString enabledKey() const;
  QString indexKey() const;

 signals:
  void changed();

 private:
  void _writeIndex();
  QString _folder() const;

  Preferences& _preferences;
  QString _documents;
  QString _scope = QStringLiteral("local");
  bool _enabled = false;
  QList<CallRecordingEntry> _entries;
};

}  // namespace lumex

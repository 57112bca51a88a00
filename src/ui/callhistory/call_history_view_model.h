#pragma once
// The call log screen: the user's latest calls in all chats, newest first,
// loaded on opening, by the refresh button and by pulling the list down;
// a row opens its chat.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>

#include "features/calls/domain/call_history_entry.h"
#include "platform/lifetime.h"
#include "ui/callhistory/call_history_list_model.h"

namespace lumex {

class CallsHistoryRepository;

class CallHistoryViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // Shown in place of the list; empty when there is none.
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(lumex::CallHistoryListModel* rows READ rows CONSTANT)

 public:
  static inline const QString loadErrorText =
      QStringLiteral("Не удалось загрузить журнал звонков. Проверьте интернет и повторите.");

  explicit CallHistoryViewModel(QObject* parent = nullptr);
  CallHistoryViewModel(CallsHistoryRepository* repository, QObject* parent);
  ~CallHistoryViewModel() override;

  // Made by QML: the call log of its engine.
  void classBegin() override;
  void componentComplete() override {}

  bool loading() const { return _loading; }
  QString errorText() const { return _errorText; }
  CallHistoryListModel* rows() { return &_rows; }

  // Ignored while a load runs.
  Q_INVOKABLE void reload() { load(); }
  Q_INVOKABLE void open(const QString& key);

  QCoro::Task<> load();
  // A row as the screen shows it.
  static CallHistoryRow rowOf(const CallHistoryEntry& entry);
  // "5 Mar, 14:03": the screen's date form, in the formatting library's
  // fallback locale (no locale is chosen for it).
  static QString startText(const QDateTime& startedAt);

 signals:
  void changed();

 private:
  CallsHistoryRepository* _repository = nullptr;
  CallHistoryListModel _rows;
  bool _loading = false;
  QString _errorText;
  Lifetime _lifetime;
};

}  // namespace lumex

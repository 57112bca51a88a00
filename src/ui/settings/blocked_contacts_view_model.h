#pragma once
// The blocked contacts screen: the blocked numbers in text order, each named
// after the first saved contact with that very number; unblocking a row, and
// blocking one of the saved contacts not yet blocked.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>

#include "platform/lifetime.h"
#include "ui/kit/popup_result.h"
#include "ui/settings/settings_list_model.h"
#include "ui/settings/settings_source.h"

namespace lumex {

class BlockedContactsViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(lumex::SettingsListModel* rows READ rows CONSTANT)
  Q_PROPERTY(lumex::SettingsListModel* candidates READ candidates CONSTANT)
  Q_PROPERTY(lumex::PopupResult* pickAnswer READ pickAnswer NOTIFY pickChanged)

 public:
  explicit BlockedContactsViewModel(QObject* parent = nullptr);
  BlockedContactsViewModel(BlockedContactsSource* source, QObject* parent);
  ~BlockedContactsViewModel() override;

  // Made by QML: the block list of its engine.
  void classBegin() override;
  void componentComplete() override {}

  SettingsListModel* rows() { return &_rows; }
  SettingsListModel* candidates() { return &_candidates; }
  PopupResult* pickAnswer() const { return _pickAnswer.get(); }

  Q_INVOKABLE void unblock(const QString& phone) { unblockPhone(phone); }
  Q_INVOKABLE void block() { askBlock(); }

  QCoro::Task<> unblockPhone(QString phone);
  QCoro::Task<> askBlock();
  // Reads the blocked set and the contacts anew.
  void refresh();

 signals:
  void pickChanged();
  void snack(const QString& text);

 private:
  BlockedContactsSource* _source = nullptr;
  SettingsListModel _rows;
  SettingsListModel _candidates;
  std::unique_ptr<PopupResult> _pickAnswer;
  Lifetime _lifetime;
};

}  // namespace lumex

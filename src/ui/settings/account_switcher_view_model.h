#pragma once
// The account switcher sheet: the saved accounts as they were when it
// opened, the active one marked; switching, adding and removing one from
// this computer. A switch that fails keeps the sheet's promise: the failure
// is said and the account active before stays active.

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

class AccountSwitcherViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(lumex::SettingsListModel* accounts READ accounts CONSTANT)
  Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
  Q_PROPERTY(bool working READ working NOTIFY workingChanged)
  Q_PROPERTY(lumex::PopupResult* confirmAnswer READ confirmAnswer NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmText READ confirmText NOTIFY confirmChanged)

 public:
  explicit AccountSwitcherViewModel(QObject* parent = nullptr);
  AccountSwitcherViewModel(AccountSwitcherSource* source, QObject* parent);
  ~AccountSwitcherViewModel() override;

  // Made by QML: the accounts port of its engine.
  void classBegin() override;
  void componentComplete() override {}

  SettingsListModel* accounts() { return &_accounts; }
  bool loaded() const { return _loaded; }
  bool working() const { return _working; }
  PopupResult* confirmAnswer() const { return _confirmAnswer.get(); }
  QString confirmText() const { return _confirmText; }

  // Reads the saved accounts once, as the sheet opens.
  Q_INVOKABLE void open() { load(); }
  Q_INVOKABLE void switchTo(const QString& userId) { switchAccount(userId); }
  Q_INVOKABLE void addAccount();
  Q_INVOKABLE void remove(const QString& userId) { removeAccount(userId); }

  QCoro::Task<> load();
  QCoro::Task<> switchAccount(QString userId);
  QCoro::Task<> removeAccount(QString userId);

 signals:
  void loadedChanged();
  void workingChanged();
  void confirmChanged();
  // The sheet closes.
  void closeRequested();
  void snack(const QString& text);

 private:
  void _setWorking(bool working);

  AccountSwitcherSource* _source;
  SettingsListModel _accounts;
  bool _loaded = false;
  bool _working = false;
  std::unique_ptr<PopupResult> _confirmAnswer;
  QString _confirmText;
  Lifetime _lifetime;
};

}  // namespace lumex

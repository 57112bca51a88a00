#pragma once
// The channel set-up screen: the title and the avatar. Only administrators
// post in a channel, so only they add members too.

#include "ui/conversations/chat_setup_form.h"

namespace lumex {

class ChannelSetupViewModel : public lumex::ChatSetupForm {
  Q_OBJECT
  QML_ELEMENT

 public:
  static inline const QString defaultAvatar = QStringLiteral("📢");
  static inline const QString emptyTitleText = QStringLiteral("Введите название канала");

  explicit ChannelSetupViewModel(QObject* parent = nullptr)
      : ChatSetupForm(defaultAvatar, emptyTitleText, parent) {}

 protected:
  bool onlyAdminsCanAddResult() const override { return true; }
};

}  // namespace lumex

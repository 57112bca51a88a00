#pragma once
// The services the screens of one QML engine reach: the shell's seams and
// every screen's port. The composition root fills one for the app's engine
// and keeps it while the engine lives; tests fill one per window. Nothing is
// owned here; a port left empty makes its screens use their module's
// stand-in (or show nothing).

#include <QString>
#include <functional>

class QObject;
class QQmlEngine;

namespace lumex {

class AccountSession;
class AccountSwitcherSource;
class AppRouter;
class AvatarSource;
class BlockedContactsSource;
class CallsHistoryRepository;
class CallsService;
class CaptureDevices;
class ChatAttachmentSource;
class ChatComposerSource;
class ChatListSource;
class ChatThreadSource;
class ContactVerificationService;
class ContactsSource;
class GroupSettingsSource;
class NewChatSource;
class ProfileSettingsSource;
class ScheduledMessagesService;
class SettingsSource;
class SignInServices;
class StartupServices;
class StoriesSource;
class StorySource;
class UiNotifier;
class UserProfileSource;
struct CallRecordingsServices;

struct ScreenContext {
  // The shell: the navigator and the snack bars of this engine's window.
  AppRouter* router = nullptr;
  UiNotifier* notifier = nullptr;
  StartupServices* startup = nullptr;
  AccountSession* account = nullptr;
  AvatarSource* avatars = nullptr;
  ChatListSource* chatList = nullptr;
  StorySource* stories = nullptr;
  SignInServices* signIn = nullptr;

  // The chat screens.
  ChatThreadSource* chatThread = nullptr;
  ChatComposerSource* composer = nullptr;
  ChatAttachmentSource* attachments = nullptr;
  ScheduledMessagesService* scheduledMessages = nullptr;
  GroupSettingsSource* groupSettings = nullptr;
  NewChatSource* newChat = nullptr;

  // Contacts.
  ContactsSource* contacts = nullptr;
  UserProfileSource* userProfile = nullptr;
  ContactVerificationService* contactVerification = nullptr;

  // Calls.
  CallsService* calls = nullptr;
  // The picture of a call's chat: (chat id, shown name) -> image source.
  std::function<QString(QString chatId, QString name)> callAvatarFor;
  CallsHistoryRepository* callHistory = nullptr;
  const CallRecordingsServices* callRecordings = nullptr;

  // Settings.
  SettingsSource* settings = nullptr;
  ProfileSettingsSource* profileSettings = nullptr;
  BlockedContactsSource* blockedContacts = nullptr;
  AccountSwitcherSource* accountSwitcher = nullptr;

  // The stories screens.
  StoriesSource* storyScreens = nullptr;

  // The camera and the microphone outside a call.
  CaptureDevices* capture = nullptr;

  // Makes `context` the one of `holder` (nullptr takes it away): an engine,
  // or an object made outside QML whose children should reach it. It must
  // outlive the objects that reach it.
  static void attach(QObject& holder, ScreenContext* context);
  static ScreenContext* of(const QQmlEngine* engine);
  // The context of the engine that made `object`, or of its nearest parent
  // that has one (an engine's or an attached one). QML gives an object its
  // engine only after its constructor has run: a view-model made by QML
  // reads its ports from classBegin on, never in its constructor.
  static ScreenContext* of(const QObject* object);

  // The port `field` of that context, or nullptr.
  template <typename Port>
  static Port* port(const QObject* object, Port* ScreenContext::*field) {
    ScreenContext* screens = of(object);
    return screens ? screens->*field : nullptr;
  }
};

}  // namespace lumex

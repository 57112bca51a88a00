#pragma once
// The stored form of the server's records: each record to and from one JSON
// object. Reading is tolerant of missing members (defaults), so a database
// written by an older build still loads.

#include "base/json/json.h"
#include "testserver/server_store.h"

namespace lumex::testserver {

class RecordCodec {
 public:
  static Json encode(const UserRecord& user);
  static UserRecord decodeUser(const Json& data);
  static Json encode(const DeviceRecord& device);
  static DeviceRecord decodeDevice(const Json& data);
  static Json encode(const PhoneAuthState& state);
  static PhoneAuthState decodePhoneAuth(const Json& data);
  static Json encode(const EmailChange& change);
  static EmailChange decodeEmailChange(const Json& data);
  static Json encode(const ChatRecord& chat);
  static ChatRecord decodeChat(const Json& data);
  // Written straight as JSON text: every posted message is written once.
  static QByteArray encodeText(const MessageRecord& message);
  static MessageRecord decodeMessage(const Json& data);
  static Json encode(const PreKeyBundle& bundle);
  static PreKeyBundle decodeBundle(const Json& data);
  static Json encode(const FileRecord& file);
  static FileRecord decodeFile(const Json& data);
  static Json encode(const StoryRecord& story);
  static StoryRecord decodeStory(const Json& data);
  static Json encode(const CallRecord& call);
  static CallRecord decodeCall(const Json& data);
};

}  // namespace lumex::testserver

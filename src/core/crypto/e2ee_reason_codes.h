#pragma once
// Every reason code of end-to-end encryption, in one list. The sending side
// raises E2eeEncryptionException with a reason; the receiving side raises state
// errors whose message is the code. Codes are compared as exact texts by the
// error texts and by peers' logs, so they never change.

#include <QLatin1String>

namespace lumex::E2eeReason {

// Sending side: reasons of E2eeEncryptionException.
inline constexpr QLatin1String peerUserMissing("peer_user_missing");
inline constexpr QLatin1String authMissing("auth_missing");
inline constexpr QLatin1String peerDevicesMissing("peer_devices_missing");
inline constexpr QLatin1String prekeyBundleNotFound("prekey_bundle_not_found");
// Followed by the text form of the causing error.
inline constexpr QLatin1String encryptFailedPrefix("encrypt_failed:");
inline constexpr QLatin1String groupMembersInsufficient("group_members_insufficient");
// Followed by the text form of the causing error.
inline constexpr QLatin1String groupEncryptFailedPrefix("group_encrypt_failed:");
inline constexpr QLatin1String encryptionFailed("encryption_failed");
inline constexpr QLatin1String localEncryptFailed("local_encrypt_failed");
// Not raised by this client's sending path but named by the send-error texts.
inline constexpr QLatin1String encryptFanoutEmpty("encrypt_fanout_empty");

// Receiving side and key checks: messages of state errors. A few are written
// with blanks, as peers and stored notes already know them.
inline constexpr QLatin1String stateAuthMissing("auth missing");
inline constexpr QLatin1String decryptionFailed("decryption_failed");
inline constexpr QLatin1String noCipherBoxForDevice("no_cipher_box_for_device");
inline constexpr QLatin1String invalidCipherBox("invalid cipher box");
inline constexpr QLatin1String peerUnknown("peer unknown");
inline constexpr QLatin1String oneTimePrekeyMissing("one_time_prekey_missing");
inline constexpr QLatin1String missingSenderSignature("missing_sender_signature");
inline constexpr QLatin1String senderSignKeyUnknown("sender_sign_key_unknown");
inline constexpr QLatin1String invalidSenderSignature("invalid_sender_signature");
inline constexpr QLatin1String messageGapTooLarge("message_gap_too_large");
inline constexpr QLatin1String prekeyBundleRequired("prekey_bundle_required");
inline constexpr QLatin1String senderMissing("sender missing");
inline constexpr QLatin1String invalidSenderKeyId("invalid_sender_key_id");
inline constexpr QLatin1String invalidSenderKeyBox("invalid_sender_key_box");
inline constexpr QLatin1String invalidSenderKeyIv("invalid_sender_key_iv");
inline constexpr QLatin1String senderKeyUnknown("sender_key_unknown");
inline constexpr QLatin1String senderKeyMessageTooOld("sender_key_message_too_old");
inline constexpr QLatin1String senderKeyReplay("sender_key_replay");
inline constexpr QLatin1String senderKeyOutOfOrder("sender_key_out_of_order");
inline constexpr QLatin1String senderKeyCounterBehind("sender_key_counter_behind");
inline constexpr QLatin1String invalidDistributionAlgorithm("invalid_distribution_algorithm");
inline constexpr QLatin1String invalidDistributionPayload("invalid_distribution_payload");
inline constexpr QLatin1String invalidAttachmentBlob("invalid_attachment_blob");

}  // namespace lumex::E2eeReason

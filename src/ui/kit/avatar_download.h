#pragma once
// Avatar bytes from the server, tried three times, 350 ms and 700 ms apart.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>

namespace lumex {

class AvatarSource;

using RetryWait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

// Waits with a timer; tests pass a wait that only records.
QCoro::Task<> sleepFor(std::chrono::milliseconds delay);

// The most an avatar's bytes may be: a longer answer stops while it arrives.
inline constexpr qint64 maxAvatarBytes = 8 * 1024 * 1024;

// The last failure propagates after the third try; an answer over
// maxAvatarBytes fails at once, since trying again gets the same one.
QCoro::Task<QByteArray> downloadAvatarBytes(AvatarSource& source, QString url, bool authenticate,
                                            RetryWait wait);

}  // namespace lumex

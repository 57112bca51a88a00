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

// The last failure propagates after the third try.
QCoro::Task<QByteArray> downloadAvatarBytes(AvatarSource& source, QString url, bool authenticate,
                                            RetryWait wait);

}  // namespace lumex

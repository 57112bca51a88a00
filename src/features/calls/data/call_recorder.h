#pragma once
// The recording of a call as the call service and the call screen reach it.
// The recording feature implements it; without one nothing is recorded and
// the call screen offers no recording control.

#include <qcoro/qcorotask.h>

#include <QObject>

#include "features/calls/domain/active_call_info.h"

namespace lumex {

class CallRecorder : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual bool isRecording() const = 0;
  // The call's media connected: starts recording when the user enabled it.
  virtual QCoro::Task<> onCallBecameActive(ActiveCallInfo call) = 0;
  // Stops a running recording and keeps the file.
  virtual QCoro::Task<> stopAndSave() = 0;
  // Starts or stops recording of the call.
  virtual QCoro::Task<> toggle(ActiveCallInfo call) = 0;

 signals:
  void isRecordingChanged();
};

}  // namespace lumex

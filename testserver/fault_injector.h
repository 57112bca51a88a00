#pragma once
// Test-set faults: the next N requests matching a method and path answer a
// given status and body, wait before answering, or never answer.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "base/json/json.h"

namespace lumex::testserver {

struct FaultRule {
  QByteArray method;  // empty: any method
  QString path;       // exact path, or a pattern where "*" matches any run of characters
  int remaining = 1;
  std::optional<int> status;  // answer this instead of handling the request
  QByteArray body;
  QByteArray contentType = "application/json";
  int delayMs = 0;      // wait this long first (then answer `status`, or handle normally)
  bool silent = false;  // never answer
  // Wait until the test calls ServerCore::releaseHeld, then answer `status`
  // or handle normally (in-process tests only: a gate that holds a request
  // mid-way).
  bool held = false;
  // Handle normally, then change the JSON answer before it goes out (in-process
  // tests only: a server that forges or spoils what it sends).
  std::function<void(Json&)> rewrite;
};

class FaultInjector {
 public:
  // Reads a rule from its control-surface JSON; throws HttpError on bad input.
  static FaultRule fromJson(const Json& body);
  void add(FaultRule rule);
  void clear() { _rules.clear(); }
  // The first rule that matches, with its count taken down by one.
  std::optional<FaultRule> take(const QByteArray& method, const QString& path);
  // Whether a rule would answer this request (nothing is taken).
  bool matches(const QByteArray& method, const QString& path) { return find(method, path) != _rules.end(); }
  Json list() const;

 private:
  struct Entry {
    FaultRule rule;
    QRegularExpression pattern;
  };
  std::vector<Entry>::iterator find(const QByteArray& method, const QString& path);
  std::vector<Entry> _rules;
};

}  // namespace lumex::testserver

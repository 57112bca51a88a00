/*
 * Turns database changes into bytes and checks them when they are read back. ChangeBatch::add
 * appends changes to one payload, record puts a header with size, number and checksum in front of
 * it, readRecords walks a run of such records and hands the payloads that pass its checks to a
 * callback, and readChanges splits a payload into changes again. Writer and reader share one fixed
 * layout, so a new field order or width has to be made on both sides.
 */
#include "testserver/change_log.h"

#include <QtEndian>
#include <cstring>

namespace lumex::testserver {

namespace {
constexpr char kMagic[4] = {'L', 'X', 'C', '1'};
constexpr qsizetype kHeaderBytes = 4 + 4 + 8 + 8;

void appendU32(QByteArray& out, quint32 value) {
  const quint32 le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

void appendU64(QByteArray& out, quint64 value) {
  const quint64 le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

quint32 readU32(const char* at) { return qFromLittleEndian<quint32>(at); }
quint64 readU64(const char* at) { return qFromLittleEndian<quint64>(at); }

// Takes the running hash so that calls can be chained. The cast matters where char is signed: a
// byte such as 0xFF would otherwise widen to all ones and alter the upper bits too.
quint64 fnv1a(quint64 hash, QByteArrayView bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

quint64 checksum(quint64 seq, QByteArrayView payload) {
  const quint64 le = qToLittleEndian(seq);
  const quint64 start =
      fnv1a(0xcbf29ce484222325ULL, QByteArrayView(reinterpret_cast<const char*>(&le), sizeof le));
  return fnv1a(start, payload);
}
}  // namespace

// Unused fields are still written, with length 0, because readChanges expects four per change. A
// wipe therefore takes 1 + 8 + 4 * 4 = 25 bytes, and 49 once record has added its 24-byte header.
void ChangeBatch::add(StoredChange::Kind kind, qint64 number, QByteArrayView a, QByteArrayView b,
                      QByteArrayView c, QByteArrayView d) {
  if (_payload.isEmpty()) _payload.reserve(2048);
  _payload.append(static_cast<char>(kind));
  appendU64(_payload, static_cast<quint64>(number));
  for (const QByteArrayView field : {a, b, c, d}) {
    appendU32(_payload, static_cast<quint32>(field.size()));
    _payload.append(field);
  }
}

namespace change_log {

QByteArray record(quint64 seq, QByteArrayView payload) {
  QByteArray out;
  out.reserve(kHeaderBytes + payload.size());
  out.append(kMagic, sizeof kMagic);
  appendU32(out, static_cast<quint32>(payload.size()));
  appendU64(out, seq);
  appendU64(out, checksum(seq, payload));
  out.append(payload);
  return out;
}

ReadResult readRecords(QByteArrayView bytes,
                       const std::function<bool(quint64 seq, QByteArrayView payload)>& each) {
  ReadResult result;
  while (result.consumed < bytes.size()) {
    const QByteArrayView rest = bytes.sliced(result.consumed);
    // Compares only as many magic bytes as are left, so a tail of "LX" counts as cut short while
    // "LY" is damage.
    const qsizetype magicSeen = std::min<qsizetype>(rest.size(), sizeof kMagic);
    if (std::memcmp(rest.data(), kMagic, static_cast<size_t>(magicSeen)) != 0) {
      result.damaged = true;
      break;
    }
    if (rest.size() < kHeaderBytes) break;  // cut short
    const quint32 size = readU32(rest.data() + 4);
    // Has to precede the length test below, or a garbage size would pass for a record cut short.
    if (size > kMaxPayloadBytes) {
      result.damaged = true;
      break;
    }
    if (rest.size() - kHeaderBytes < static_cast<qsizetype>(size)) break;  // cut short
    const quint64 seq = readU64(rest.data() + 8);
    const QByteArrayView payload = rest.sliced(kHeaderBytes, size);
    if (checksum(seq, payload) != readU64(rest.data() + 16)) {
      result.damaged = true;
      break;
    }
    // A refused record is not counted, so consumed stays at its start.
    if (!each(seq, payload)) break;
    result.consumed += kHeaderBytes + size;
  }
  return result;
}

// An empty payload gives an empty list, not nullopt; one malformed change discards the whole
// result.
std::optional<std::vector<StoredChange>> readChanges(QByteArrayView payload) {
  std::vector<StoredChange> out;
  qsizetype at = 0;
  const auto left = [&] { return payload.size() - at; };
  while (at < payload.size()) {
    if (left() < 1 + 8) return std::nullopt;
    StoredChange change;
    const auto kind = static_cast<quint8>(payload[at]);
    if (kind < StoredChange::putRecord || kind > StoredChange::wipe) return std::nullopt;
    change.kind = static_cast<StoredChange::Kind>(kind);
    change.number = static_cast<qint64>(readU64(payload.data() + at + 1));
    at += 1 + 8;
    for (QByteArray& field : change.fields) {
      if (left() < 4) return std::nullopt;
      const quint32 size = readU32(payload.data() + at);
      at += 4;
      if (static_cast<quint64>(size) > static_cast<quint64>(left())) return std::nullopt;
      field = payload.sliced(at, size).toByteArray();
      at += size;
    }
    out.push_back(std::move(change));
  }
  return out;
}

}  // namespace change_log
}  // namespace lumex::testserver
